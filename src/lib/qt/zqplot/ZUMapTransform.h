// An azimuthal projection centred on one point: the equidistant projection
// ("edp": the distance from the centre is the angular distance in degrees)
// and the orthographic globe (the distance is 180/pi times the sine of the
// angular distance, so the visible hemisphere is a disk of radius 180/pi).
// Plane x grows to the east, y to the north, both in degrees.
//
// The globe's forward transform folds the far hemisphere onto a ring
// outside the disk (up to twice its radius at the antipode), so that lines
// crossing the limb stay continuous; a mask or clip hides the ring.
//
// A plain class with no virtual operations; any thread may use its own
// instance.
#ifndef ZQPLOT_ZUMAPTRANSFORM_H
#define ZQPLOT_ZUMAPTRANSFORM_H

class ZUMapTransform {
  public:
    ZUMapTransform(double lat0, double lon0);

    void edpLatlon2delxy(double lat, double lon, double *x, double *y);
    void edpDelxy2latlon(double x, double y, double *lat, double *lon);
    // 0 on the visible hemisphere, -1 beyond 90 degrees (the folded
    // position is written all the same).
    int globeLatlon2delxy(double lat, double lon, double *x, double *y);
    // -1 outside the disk (outputs not written).
    int globeDelxy2latlon(double x, double y, double *lat, double *lon);

    double lat0;
    double lon0;
    double cos_lat0;
    double sin_lat0;

  private:
    void inverse(double a_degrees, double x, double y, double r, double *lat, double *lon);
};

#endif
