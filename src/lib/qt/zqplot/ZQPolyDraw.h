// Builds a QPainterPath from world points (longitude and latitude on maps)
// for one viewport: each point is projected and scaled by a ZQScaledata,
// and runs of points that stay in one region outside the plot box collapse
// to their last point, so that long lines mostly off the view cost little.
// A point is emitted again before the path turns towards a region from
// which it could cross the plot box; the caller clips the painter to the
// plot box, which cuts what remains outside.
//
// Path coordinates are pixels from the top-left corner of the plot box.
// One ZQPolyDraw serves one path; the scales it copied at construction do
// not follow later changes of the viewport. Qt thread only.
#ifndef ZQPLOT_ZQPOLYDRAW_H
#define ZQPLOT_ZQPOLYDRAW_H

class QPainter;
class QPainterPath;
class ZQScaledata;
struct ZqViewport;

class ZQPolyDraw {
  public:
    ZQPolyDraw(ZqViewport *viewport, int no_projection);
    ~ZQPolyDraw();
    ZQPolyDraw(const ZQPolyDraw &) = delete;
    ZQPolyDraw &operator=(const ZQPolyDraw &) = delete;

    // Adds n points to path (a new path, owned by the caller, when path is
    // null). new_piece makes the first point emitted a move. With subtract
    // the points are built into a fresh path that is subtracted from path.
    // Returns path.
    QPainterPath *addPoints(QPainterPath *path, int n, double *x, double *y, int new_piece, int subtract);
    // The same with the coordinates of every element of source (element
    // kinds ignored); null for a source without elements.
    QPainterPath *addPoints(QPainterPath *path, QPainterPath *source, int new_piece, int subtract);

    ZQScaledata *scaledata;  // owned
    int width;               // plot box size, pixels
    int height;
    double last_x;  // the last point's fractions
    double last_y;
    int last_result;  // 1 move, 2 line
    int last_region;  // 0..8, 4 inside
    int first_point;  // 1 until the first point is emitted

    // Set by callers that only stroke the path with a solid pen at most one
    // pixel wide: consecutive line points inside the plot box that fall in
    // one pixel column are merged into that column's extremes, drawn as a
    // vertical stroke (1, for aliased painting, at the column's centre; 2,
    // for antialiased painting, down and up a quarter pixel either side of
    // it, which lays about the ink of the many overlapping segments it
    // replaces), and the column's last point. A trace of a million points
    // is then drawn from a few thousand. Columns holding three points or
    // fewer stay as they are. Not for filled paths, whose area would
    // change. 0 (the default) keeps every point.
    int merge_columns;

    // The fast way for a dense trace that is only scaled (linear and log
    // axes) and stays within the plot box's height, its x never going
    // back: each pixel column it crosses becomes one vertical span from the
    // column's lowest to its highest pixel, the line to the next column's
    // first point included, and the spans are filled without any path.
    // Returns 0, drawing nothing, for anything else (a break, a point above
    // or below the box, x going back, a column skipped, fewer than a few
    // points per column, a painter that is not a plain raster one), which
    // then takes addPoints. The painter is translated to the plot box and
    // clipped to it; its pen gives the colour. With sorted the caller
    // vouches that x never decreases and that every coordinate is a finite
    // number below the break marker: the columns are then found by
    // searching rather than by looking at every point, with the same result.
    int drawDenseColumns(QPainter *painter, int n, const double *x, const double *y, int sorted = 0);

  private:
    void build(QPainterPath *path, int n, const double *x, const double *y, int new_piece);
    void buildScaled(QPainterPath *path, int n, const double *x, const double *y, int new_piece);
    void takePoint(QPainterPath *path, double fx, double fy, int r, int *new_piece);
    void emitPoint(QPainterPath *path, double fx, double fy, int result);
    void holdPoint(double px, double py);
    void flushColumn(QPainterPath *path);
    // The columns of drawDenseColumns, first to last, each with its lowest
    // and highest pixel; false for a trace left to addPoints.
    bool scannedSpans(int n, const double *x, const double *y, float *low, float *high, int *first_column,
                      int *last_column);
    void fillSpans(QPainter *painter, const float *low, const float *high, int first, int last, bool faint);
    bool sortedSpans(int n, const double *x, const double *y, float *low, float *high, int *first_column,
                     int *last_column);
    // The last point was held back and starts a piece that nothing emitted
    // yet: whatever comes next starts there with a move.
    bool last_emitted;

    // The open pixel column of merge_columns: its index, the points held
    // back (the first few as they came, then the extremes in their order
    // and the last one).
    bool column_open;
    long column;
    int held;
    double raw_x[3], raw_y[3];
    double low_y, high_y;
    int low_seen, high_seen;  // order of the extremes
    double end_x, end_y;
};

#endif
