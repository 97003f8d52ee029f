"""Reference values of the two azimuthal map projections from pyproj.

Prints one record a line:
  fwd aeqd|ortho lat0 lon0 lat lon x y
  inv aeqd|ortho lat0 lon0 x y lat lon
on a sphere of radius 180/pi, so that projected units are degrees. Points
where a projection is ill-conditioned (next to the centre or its antipode,
at the poles, close to the globe's rim) are left out: there any two correct
implementations may differ by more than the rounding of the test.
Prints "SKIP <reason>" alone when pyproj cannot be imported.
"""
import math
import sys

try:
    import pyproj
except Exception as exc:  # pragma: no cover - depends on the machine
    print("SKIP pyproj is not importable: %s" % exc)
    sys.exit(0)

R = 180.0 / math.pi
CENTRES = [(0.0, 0.0), (30.0, 0.0), (-45.0, 120.0), (60.0, -150.0), (80.0, 179.0),
           (-70.0, -60.0), (12.5, 33.25)]


def distance(lat0, lon0, lat, lon):
    p0, p1 = math.radians(lat0), math.radians(lat)
    dl = math.radians(lon - lon0)
    c = math.sin(p0) * math.sin(p1) + math.cos(p0) * math.cos(p1) * math.cos(dl)
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))


def main():
    out = []
    for lat0, lon0 in CENTRES:
        for name, max_dist, xy_step, xy_max in (("aeqd", 170.0, 15.0, 165.0),
                                                 ("ortho", 80.0, 5.0, 55.0)):
            proj = pyproj.Proj("+proj=%s +R=%.17g +lat_0=%.17g +lon_0=%.17g +x_0=0 +y_0=0 +no_defs"
                               % (name, R, lat0, lon0))
            for ilat in range(-85, 86, 10):
                for ilon in range(-180, 180, 20):
                    lat, lon = float(ilat), ilon + 0.5
                    d = distance(lat0, lon0, lat, lon)
                    if d < 0.5 or d > max_dist:
                        continue
                    x, y = proj(lon, lat)
                    out.append("fwd %s %.17g %.17g %.17g %.17g %.17g %.17g"
                               % (name, lat0, lon0, lat, lon, x, y))
            steps = int(round(2 * xy_max / xy_step))
            for i in range(steps + 1):
                for j in range(steps + 1):
                    x = -xy_max + i * xy_step + 0.25
                    y = -xy_max + j * xy_step - 0.125
                    r = math.hypot(x, y)
                    if name == "aeqd" and (r < 0.5 or r > max_dist):
                        continue
                    if name == "ortho" and (r < 0.5 or r > R * math.sin(math.radians(max_dist))):
                        continue
                    lon, lat = proj(x, y, inverse=True)
                    if not (math.isfinite(lat) and math.isfinite(lon)) or abs(lat) > 89.0:
                        continue
                    out.append("inv %s %.17g %.17g %.17g %.17g %.17g %.17g"
                               % (name, lat0, lon0, x, y, lat, lon))
    print("\n".join(out))


main()
