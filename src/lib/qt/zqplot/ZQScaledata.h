// Turns world points (longitude and latitude on maps), one at a time, into
// fractions of a viewport's plot box: x from 0 at the left to 1 at the
// right edge, y from 0 at the top to 1 at the bottom edge. On azimuthal
// maps (edp, globe) a long step is divided into points one pixel apart, so
// that straight lines in longitude and latitude come out curved as the
// projection bends them.
//
// The scales are copied at construction and do not follow later changes
// of the viewport. Qt thread only, like the drawing that uses it.
#ifndef ZQPLOT_ZQSCALEDATA_H
#define ZQPLOT_ZQSCALEDATA_H

#include <vector>

struct ZqViewport;
class ZUMapTransform;

class ZQScaledata {
  public:
    // With no_projection the points are plain world coordinates whatever
    // the viewport's map is.
    ZQScaledata(ZqViewport *viewport, int no_projection);
    ~ZQScaledata();
    ZQScaledata(const ZQScaledata &) = delete;
    ZQScaledata &operator=(const ZQScaledata &) = delete;

    // Stores the next input point; 0.
    int pushPoint(double x, double y);
    // -1 when no point is waiting; 0 when the waiting point yields nothing
    // (a break: the break marker 2e30, a value that is not a finite number,
    // or a non-positive value on a log axis); 1 for a point that starts a
    // new piece; 2 for a point that continues the piece. Push one point,
    // then pop until the result is -1 or 0.
    int popPoint(double *f_x, double *f_y);

    // True when the points are only scaled (no map projection, and the
    // scales could be formed): each pushed point then pops exactly once,
    // as a break or as a point at (x - x_low) * x_scale,
    // (y - y_top) * y_scale, after log10 on a log axis.
    bool scalesOnly() const;

    ZqViewport *viewport;
    int projection;  // the viewport's map, or 0 with no_projection
    int x_mode;
    int y_mode;
    int width;
    int height;
    double x_low, x_high, x_scale;
    double y_top, y_bottom, y_scale;  // y_scale is stored negated
    ZUMapTransform *transform;        // owned; edp and globe only
    double previous_x, previous_y;    // plane coordinates of the last point output; -9e8 none
    double current_x, current_y;      // the point being output, as fractions
    double current_px, current_py;    // the same in plane coordinates
    double pushed_x, pushed_y;        // the input waiting; -9e8 none
    double previous_lon, previous_lat;  // input coordinates of the last point output
    int pen_up;                         // 1 after a break; starts at 1
    int step_count, step_index;  // the points of the current long step, and the next one out (from 1)
    double step_lon, step_lat;    // the long step in longitude and latitude

  private:
    // Projects and scales (x, y) into the current fields; false for a
    // break.
    bool place(double x, double y);
    void outputCurrent(double *f_x, double *f_y);
    // The long step's end point, waiting while the points before it come
    // out.
    double target_x, target_y, target_px, target_py, target_lon, target_lat;
    // The points between, as fractions and in plane coordinates; only
    // where the step may be seen, so their count stays with the pixels
    // the step crosses whatever the zoom.
    struct StepPoint {
        double fx, fy, px, py;
    };
    std::vector<StepPoint> step_points;
    bool valid;        // the scales could be formed
    bool has_pushed;   // a pushed point waits
};

#endif
