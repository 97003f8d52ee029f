"""World coastlines and national borders at 1200 x 800, drawn by our map
renderer and by Debian's python3-cartopy (matplotlib's Agg backend) from
the same shapes.

Both sides draw the same data: the coarsest level of the converted
shoreline file (filled land and lake rings with their outlines) and of the
border file (national borders), which this script reads from the build
tree and hands to cartopy as shapely geometries in a PlateCarree map of
the whole world. Ours is bench_mapdata's BM_Vectors (ZQMapData::drawVector
on a geographic viewport into a QImage, antialiased), run here in the same
session. Printed: the mean time per image of each side and the ratio
cartopy / ours.

  python3 bench/map_peers.py BUILD_DIR"""

import json
import os
import struct
import subprocess
import sys
import time


def read_level(path, level=0):
    """Segments of one vector level: (level, filled, [(lon, lat), ...])."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:8] == b'ZQMAPDAT'
    nlev = struct.unpack_from('<I', data, 16)[0]
    assert level < nlev
    rec = 64 + 64 * level
    fmt = struct.unpack_from('<i', data, rec + 8)[0]
    index = struct.unpack_from('<Q', data, rec + 56)[0]
    off, length = struct.unpack_from('<QQ', data, index)
    nseg = struct.unpack_from('<Q', data, off)[0]
    pos = off + 8
    segs = []
    order = '>' if fmt == 4 else '<'
    for _ in range(nseg):
        lev, filled, _, _, _, _, npts = struct.unpack_from('<iiiiiiq', data, pos)
        pos += 32
        pts = struct.unpack_from(order + '%di' % (2 * npts), data, pos)
        pos += 8 * npts
        segs.append((lev, filled, [(pts[2 * k] * 1e-6, pts[2 * k + 1] * 1e-6) for k in range(npts)]))
    return segs


def continuous(points):
    out, offset, prev = [], 0.0, None
    for lon, lat in points:
        if prev is not None:
            while lon + offset - prev > 180:
                offset -= 360
            while lon + offset - prev < -180:
                offset += 360
        prev = lon + offset
        out.append((prev, lat))
    return out


def cartopy_time(build, repeats=5):
    import matplotlib
    matplotlib.use('Agg')
    import matplotlib.pyplot as plt
    import cartopy.crs as ccrs
    from shapely.geometry import LineString, Polygon

    maps = os.path.join(build, 'data', 'maps')
    coasts = read_level(os.path.join(maps, 'coasts.vector.zmd'))
    borders = read_level(os.path.join(maps, 'political.vector.zmd'))
    land = [Polygon(continuous(p)) for lev, filled, p in coasts if filled and lev % 2 == 1 and len(p) >= 4]
    lakes = [Polygon(continuous(p)) for lev, filled, p in coasts if filled and lev % 2 == 0 and len(p) >= 4]
    outlines = [LineString(continuous(p)) for _, filled, p in coasts if not filled and len(p) >= 2]
    lines = [LineString(continuous(p)) for lev, _, p in borders if lev == 1 and len(p) >= 2]
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fig = plt.figure(figsize=(12, 8), dpi=100)
        ax = fig.add_axes([0, 0, 1, 1], projection=ccrs.PlateCarree())
        ax.set_global()
        ax.set_facecolor('#e0e0ff')
        pc = ccrs.PlateCarree()
        ax.add_geometries(land, pc, facecolor='#fff2e5', edgecolor='none')
        ax.add_geometries(lakes, pc, facecolor='#e0e0ff', edgecolor='none')
        ax.add_geometries(outlines, pc, facecolor='none', edgecolor='black', linewidth=1)
        ax.add_geometries(lines, pc, facecolor='none', edgecolor='#80ff0000', linewidth=1)
        fig.canvas.draw()
        plt.close(fig)
        times.append(time.perf_counter() - t0)
    return sum(times) / len(times)


def our_time(build):
    exe = os.path.join(build, 'bench', 'bench_mapdata')
    out = subprocess.run([exe, '--benchmark_filter=BM_Vectors', '--benchmark_format=json'],
                         env=dict(os.environ, QUORVANE=build, QT_QPA_PLATFORM='offscreen'),
                         check=True, capture_output=True, text=True).stdout
    run = json.loads(out)['benchmarks'][0]
    scale = {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9, 's': 1.0}[run['time_unit']]
    return run['real_time'] * scale


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build-bench')
    ours = our_time(build)
    peer = cartopy_time(build)
    print('world coasts and borders, 1200x800: ours %.1f ms, cartopy+Agg %.1f ms, ratio cartopy/ours %.1f'
          % (ours * 1e3, peer * 1e3, peer / ours))


if __name__ == '__main__':
    main()
