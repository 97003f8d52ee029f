// The polypoint plot item: a set of data points shown as symbols. It keeps
// no drawing of its own: the points it receives become the glyphs of one
// glyph container (ZQGlyphs) on its viewport, styled through three graphics
// contexts of the item ("default" for the symbols, "defaultbb" for the
// filled quadrants of beach balls, "defaultlabel" for the labels) whose
// items the style keys set. Every glyph holds copies of those items that
// share their parameter records, so a style key changes every existing
// point in place.
//
// Points come from a vector handle ("vector", optionally ":n" for the y
// column n), whose labels may carry per-point colours, size and symbol
// ("A {f=red sz=8 sy=triangle}", "{sy=bb,m1,...,m6}" for a beach ball), or
// from point lists that code in the same process hands over ("zqxy",
// "zqxyl"; those keys take a vouched in-process address, never a text, see
// ZQ_InProcessAddress).
//
// Configuring a polypoint does not redraw it: whoever configures it marks
// its layer stale and updates the viewport. Qt thread only.
#ifndef ZQPLOT_ZQPOLYPOINT_H
#define ZQPLOT_ZQPOLYPOINT_H

#include <QFont>
#include <QList>
#include <QString>
#include <functional>

#include "ZQConfigure.h"
#include "ZQGlyph.h"
#include "ZQGraphicsContext.h"
#include "ZQPolyline.h"  // ZQ_XY
#include "ZQViewportItem.h"

class QPainter;
class ZQGlyphs;
class ZQViewport;

// One point with a label, handed over through "zqxyl".
struct ZQ_XYL {
    double x = 0.0;
    double y = 0.0;
    QString label;
};

struct ZqPolypoint {
    int symbol = 0;        // default symbol code 1 to 8
    double size = 0.0;     // default symbol size, pixels
    int showlabels = 0;    // 1: point labels are used
    ZQGraphicsContext *gc = nullptr;  // "default", "defaultbb", "defaultlabel"; owned
    ZqGraphicsContextItem *color_fill_item = nullptr;
    ZqGraphicsContextItem *color_fill_node_item = nullptr;
    ZqGraphicsContextItem *color_outline_item = nullptr;
    ZqGraphicsContextItem *color_text_item = nullptr;
    ZqGraphicsContextItem *font_item = nullptr;
    ZqGraphicsContextItem *linestyle_item = nullptr;
    ZqGraphicsContextItem *joinstyle_item = nullptr;
    ZqGraphicsContextItem *capstyle_item = nullptr;
    ZqGraphicsContextItem *linewidth_item = nullptr;
    ZqGraphicsContextItem *linewidth_node_item = nullptr;
    ZqGraphicsContextItem *opacity_item = nullptr;
    double linewidth = 0.0;
    double linewidth_node = 0.0;
    double opacity = 0.0;
    int interaction = 0;            // 0 none, 1 show, 3 move
    char *vector_text = nullptr;    // last "vector" value (malloc); null before the first
    ZQGlyphs *glyphs = nullptr;     // current container; null without points
    QList<ZqGlyphCallback> callbacks;  // copied into every new container
    QString layer;                  // handed to every new container
    QString color_fill_text;
    QString color_fill_node_text;
    QString color_outline_text;
    QString color_text_text;
    QString font_text;
    QString linestyle_text;
    QString joinstyle_text;
    QString capstyle_text;
    // The label fonts set so far; the font items point at them, and
    // glyph copies of those items may outlive a change of the font.
    QList<QFont *> fonts;
};

class ZQPolypoint final : public ZQViewportItem, public ZQConfigure {
  public:
    explicit ZQPolypoint(ZQViewport *viewport);
    // Not virtual: destroyed through this class. Deletes the container with
    // its glyphs, then the graphics contexts.
    ~ZQPolypoint();
    ZQPolypoint(const ZQPolypoint &) = delete;
    ZQPolypoint &operator=(const ZQPolypoint &) = delete;

    int init();

    // Moves the current container into the layer (an empty name: out of
    // its layer) and remembers the name for the containers made later.
    // The item itself stays where it is in the display list and joins no
    // layer: only the container draws.
    void setLayer(QString name);
    // Marks the points' layer stale, so that a script that changed the
    // points and asks for the item's redraw gets it, although the item
    // itself is in no layer.
    void setItemStale();
    // Every glyph rebuilds its shape.
    void setGlyphs();
    void setGlyphCallback(std::function<int(ZQGlyph *, ZQEvent *, void *)> fn, void *data);

    int drawViewportItem(QPainter *painter) override;  // nothing: the container draws
    void setVisibility() override;

    static ZU_ConfigureSpec configSpecs[];

    ZqPolypoint par;
};

int polypoint_parse_vector(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                           void *object);
char *polypoint_print_vector(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);
int polypoint_parse_zqxy(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                         void *object);
int polypoint_parse_zqxyl(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                          void *object);
int polypoint_parse_symbol(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                           void *object);
char *polypoint_print_symbol(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);
int polypoint_parse_free(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                         void *object);
int polypoint_parse_gcitem(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                           void *object);
char *polypoint_print_gcitem(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);
int polypoint_parse_size(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                         void *object);
char *polypoint_print_size(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);
int polypoint_parse_interaction(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                                void *object);
char *polypoint_print_interaction(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset,
                                  void *object);
void polypoint_free_points(ZqPolypoint *record);

// One point label applied to one glyph (gc: the polypoint's own contexts);
// 0, or -1 after a size that is not a number. A null label does nothing.
int polypoint_parse_label(char *label, ZQGlyph *glyph, ZQGraphicsContext *gc);
// The six beach-ball numbers after "bb," (text split in place); 0 when
// six were read, else -1.
int polypoint_parse_bb(char *text, double *values);

#endif
