// The glyph-definition registry: item definitions in both text forms,
// named definitions and their changes, the derived paths and coding slots,
// the coding callback, glyphs taking definitions, and the failure messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ZQGlyph.h"
#include "ZQGlyphs.h"
#include "ZQGlyphsGraphicsContext.h"
#include "support_viewport.h"
#include "zelkutil.h"

using namespace zqtest;

namespace {

// Item definitions in the multi-line form, one per line as type:name, coding, then value; a
// trailing '#' word is dropped here, and the escaped '\#' in fill_color:constant comes back as
// "#a0a0a0" (checked below). For size:magnitude the test expects a magnitude of 5.5 to give size
// 30.
const char *items_text =
    "glyphs_gcitem_definitions &Arr{\n"
    "symbol:circle circle # round ones\n"
    "symbol:beachball beachball\n"
    "size:magnitude magnitude 4.0,10:7.0,50:10:100\n"
    "size:fixed constant 12\n"
    "fill_color:constant constant \\#a0a0a0\n"
    "fill_color:constant2 constant red\n"
    "fill_color:depthbb depth 0,0:700,240;1;0.5\n"
    "fill_color:depthbbnode depth 0,0:700,240;1;0.8\n"
    "outline_linewidth:0 constant 0\n"
    "outline_color:events constant black\n"
    "opacity:age1y age 0,1:100,0.2\n"
    "}\n";

// Named definitions listing item names. events_bb has two fill_color items, which the test expects
// to make two paths. It repeats outline_linewidth:0, which is accepted, while a repeated symbol or
// size is refused in the message table. plain takes index 1 because it comes second.
const char *defs_text =
    "glyphs_gc_definitions &Arr{\n"
    "events_bb &Tbl{\n"
    "symbol:beachball\n"
    "size:magnitude\n"
    "fill_color:depthbb\n"
    "fill_color:depthbbnode\n"
    "outline_linewidth:0\n"
    "outline_linewidth:0\n"
    "outline_color:events\n"
    "opacity:age1y # fades\n"
    "}\n"
    "plain &Tbl{\n"
    "symbol:circle\n"
    "size:fixed\n"
    "fill_color:constant\n"
    "}\n"
    "}\n";

// A fresh registry per test or per table case. Register 0 is cleared first so takeErrors() returns
// only the messages from this registry's own configure calls, which are also shown if loading
// fails.
struct Registry {
    ZQGlyphsGraphicsContext reg;
    Registry()
    {
        ensureApplication();
        zu_clear_register(0);
        EXPECT_EQ(reg.configure("gcitem_definitions", items_text, NULL), 0) << takeErrors();
        EXPECT_EQ(reg.configure("gc_definitions", defs_text, NULL), 0) << takeErrors();
    }
};

// Lists the (path, item) pairs of the coding slots that a definition has for one coding. It is
// empty when the coding is not found. An unknown definition name gives index -1, and
// getCodingIndex(-1, ...) returns -1, so that case ends here too.
std::vector<std::pair<int, int>> slotsOf(ZQGlyphsGraphicsContext &reg, const char *def, const char *coding)
{
    std::vector<std::pair<int, int>> out;
    int d = reg.getGcIndex(def);
    int c = reg.getCodingIndex(d, coding);
    if (c < 0) return out;
    // at() rather than operator[], so a bad index throws instead of reading out of range.
    for (const ZqGlyphsCodingSlot &s : reg.definitions.at(d).coding_slots.at(c)) out.push_back({s.path, s.item});
    return out;
}

TEST(ZQGlyphsGraphicsContext, DefinitionsPathsAndSlots)
{
    Registry r;
    ZQGlyphsGraphicsContext &reg = r.reg;
    ASSERT_EQ(reg.getGcIndex("events_bb"), 0);
    const ZqGlyphsDefinition &bb = reg.definitions.at(0);
    // One path per fill colour: depthbb starts path 0, and depthbbnode starts path 1.
    ASSERT_EQ(bb.paths.size(), 2);
    // Path 0: fill depthbb, width, colour, opacity; path 1 by completion.
    ASSERT_EQ(bb.paths.at(0).size(), 4);
    ASSERT_EQ(bb.paths.at(1).size(), 4);
    EXPECT_EQ(bb.paths.at(1).at(0).params->name, "fill_color:depthbbnode");
    EXPECT_EQ(bb.paths.at(1).at(2).params->name, "outline_color:events");
    EXPECT_EQ(bb.paths.at(1).at(3).params->name, "opacity:age1y");
    // depth drives item 0 of both paths: depthbb in path 0 and depthbbnode in path 1.
    EXPECT_EQ(slotsOf(reg, "events_bb", "depth"), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
    // The age opacity is item 3 in path 0 and is completed into path 1 at the same place, so it
    // gets two slots.
    EXPECT_EQ(slotsOf(reg, "events_bb", "age"), (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
    // magnitude drives the size, which sits outside the paths. It has one slot, with both path and
    // item recorded as -2.
    EXPECT_EQ(slotsOf(reg, "events_bb", "magnitude"), (std::vector<std::pair<int, int>>{{-2, -2}}));
    // The constant grey fill drives nothing.
    EXPECT_TRUE(reg.definitions.at(reg.getGcIndex("plain")).coding_slots.isEmpty());
    EXPECT_EQ(reg.item_definitions.value("fill_color:constant").value, "#a0a0a0");
    EXPECT_EQ(reg.getCodingIndex(-1, "depth"), -1);
    // Indices below 0 and equal to the count both return -1 rather than throwing.
    EXPECT_EQ(reg.getCodingIndex(reg.definitions.size(), "depth"), -1);
    EXPECT_EQ(reg.getGcIndex("nothing"), -1);

    // Defining a name again appends; the old entry keeps its index.
    ASSERT_EQ(reg.configure("gc_definitions", "glyphs_gc_definitions &Arr{\nplain &Tbl{\nsymbol:beachball\n}\n}\n",
                            NULL),
              0);
    // getGcIndex now finds the newest "plain". Index 1 still holds the first one, whose symbol is
    // still the circle.
    EXPECT_EQ(reg.getGcIndex("plain"), 2);
    int code = -1;
    ZQGraphicsContext::getValue(&reg.definitions.at(1).symbol, &code);
    EXPECT_EQ(code, ZQ_SYMBOL_CIRCLE);

    // Changing replaces whole lists of the named types only.
    ASSERT_EQ(reg.configure("change_gc_definitions", "events_bb=fill_color:constant,fill_color:constant2", NULL), 0)
        << takeErrors();
    // Only fill_color lists were named in the change, so events_bb loses both depth fills and
    // keeps its two outline widths and its opacity.
    const ZqGlyphsDefinition &changed = reg.definitions.at(0);
    ASSERT_EQ(changed.fill_colors.size(), 2);
    EXPECT_EQ(changed.fill_colors.at(1).item->params->name, "fill_color:constant2");
    EXPECT_EQ(changed.outline_widths.size(), 2);
    // With no depth-coded fill left, the depth coding has no slots, while age keeps its two.
    EXPECT_TRUE(slotsOf(reg, "events_bb", "depth").empty());
    EXPECT_EQ(slotsOf(reg, "events_bb", "age").size(), 2u);
}

// Each bad configure runs on a fresh registry. It must return -1, leave a message containing the
// expected text, add no definition and leave plain's single fill untouched. The one-line
// gcitem_definition form quotes the whole input in its messages, while the multi-line form quotes
// only the part after the name. "plain " keeps its trailing space, so the lookup fails.
TEST(ZQGlyphsGraphicsContext, MessageTable)
{
    struct Case {
        const char *key;
        const char *value;
        const char *message;
    };
    const Case cases[] = {
        {"gcitem_definitions", "glyphs_gcitem_definitions &Arr{\n",
         "glyphsgraphicscontext_parse_gcitem_definitions: ZQ_param_parse_text(glyphs_gcitem_definitions &Arr{\n) "
         "error.\n"},
        {"gcitem_definitions", "other 1\n",
         "glyphsgraphicscontext_parse_gcitem_definitions: parse_param(glyphs_gcitem_definitions) error.\n"},
        {"gcitem_definitions", "glyphs_gcitem_definitions &Arr{\nnocolon constant red\n}\n",
         "glyphsgraphicscontext_parse_gcitem_definitions: key value nocolon needs a : character.\n"},
        {"gcitem_definitions", "glyphs_gcitem_definitions &Arr{\nshade:x constant red\n}\n",
         "glyphsgraphicscontext_parse_gcitem_definitions: Unrecognized gc type shade.\n"},
        {"gcitem_definitions", "glyphs_gcitem_definitions &Arr{\nsymbol:x circle square\n}\n",
         "glyphsgraphicscontext_parse_gcitem_definitions: Cannot parse definition 'circle square' for symbol:x.\n"},
        {"gcitem_definitions", "glyphs_gcitem_definitions &Arr{\nsymbol:x blob\n}\n",
         "glyphsgraphicscontext_parse_gcitem_definitions: Unrecognized symbol type blob for symbol:x.\n"},
        {"gcitem_definitions", "glyphs_gcitem_definitions &Arr{\nsize:x constant\n}\n",
         "glyphsgraphicscontext_parse_gcitem_definitions: Cannot parse definition 'constant' for size:x.\n"},
        {"gcitem_definition", "", "glyphsgraphicscontext_parse_gcitem_definition: sscanf() error.\n"},
        {"gcitem_definition", "size:x",
         "glyphsgraphicscontext_parse_gcitem_definition: sscanf(size:x) error - no values.\n"},
        {"gcitem_definition", "sizex constant 3",
         "glyphsgraphicscontext_parse_gcitem_definition: key value sizex needs a : character.\n"},
        {"gcitem_definition", "shade:x constant 3",
         "glyphsgraphicscontext_parse_gcitem_definition: Unrecognized gc type shade.\n"},
        {"gcitem_definition", "symbol:x circle # no comments here",
         "glyphsgraphicscontext_parse_gcitem_definition: Cannot parse definition 'symbol:x circle # no comments "
         "here' for symbol:x.\n"},
        {"gcitem_definition", "size:x constant",
         "glyphsgraphicscontext_parse_gcitem_definition: Cannot parse definition 'size:x constant' for size:x.\n"},
        {"gcitem_definition", "symbol:x blob",
         "glyphsgraphicscontext_parse_gcitem_definition: Unrecognized symbol type blob for symbol:x.\n"},
        // No comments in this form: a fourth word is refused, not dropped.
        {"gcitem_definition", "size:x constant 3 4",
         "glyphsgraphicscontext_parse_gcitem_definition: Cannot parse definition 'size:x constant 3 4' for "
         "size:x.\n"},
        {"gcitem_definition", "size:x constant 3 # big",
         "glyphsgraphicscontext_parse_gcitem_definition: Cannot parse definition 'size:x constant 3 # big' for "
         "size:x.\n"},
        {"gc_definitions", "glyphs_gc_definitions &Arr{\n",
         "glyphsgraphicscontext_parse_gc_definitions: ZQ_param_parse_text(glyphs_gc_definitions &Arr{\n) error.\n"},
        {"gc_definitions", "x 1\n", "glyphsgraphicscontext_parse_gc_definitions: parse_param(glyphs_gc_definitions) "
                                    "error.\n"},
        {"gc_definitions", "glyphs_gc_definitions &Arr{\nd1 notalist\n}\n",
         "glyphsgraphicscontext_parse_gc_definitions: parse_param(d1) error.\n"},
        {"gc_definitions", "glyphs_gc_definitions &Arr{\nd1 &Tbl{\nsymbol:circle size:fixed\n}\n}\n",
         "glyphsgraphicscontext_parse_gc_definitions: Cannot parse 'symbol:circle size:fixed' - require only one "
         "field.\n"},
        {"gc_definitions", "glyphs_gc_definitions &Arr{\nd1 &Tbl{\nsymbol:square\n}\n}\n",
         "glyphsgraphicscontext_parse_gc_definitions: graphics context item name 'symbol:square' in 'd1' is not "
         "defined.\n"},
        {"gc_definitions", "glyphs_gc_definitions &Arr{\nd1 &Tbl{\nsymbol:circle\nsymbol:beachball\n}\n}\n",
         "glyphsgraphicscontext_parse_gc_definitions: symbol already defined - graphics context item "
         "'symbol:beachball' in 'd1' not allowed.\n"},
        {"gc_definitions", "glyphs_gc_definitions &Arr{\nd1 &Tbl{\nsize:fixed\nsize:magnitude\n}\n}\n",
         "glyphsgraphicscontext_parse_gc_definitions: size already defined - graphics context item "
         "'size:magnitude' in 'd1' not allowed.\n"},
        {"change_gc_definitions", "plain", "glyphsgraphicscontext_parse_change_gc_definitions: Need exactly one '=' "
                                           "character in plain.\n"},
        {"change_gc_definitions", "plain = fill_color:constant2",
         "glyphsgraphicscontext_parse_change_gc_definitions: Cannot find 'plain ' definition.\n"},
        {"change_gc_definitions", "plain=", "glyphsgraphicscontext_parse_change_gc_definitions: Cannot find '' gc "
                                            "item definition.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        Registry r;
        int before = r.reg.definitions.size();
        // Every key here is expected to fail on its first problem.
        EXPECT_EQ(r.reg.configure(c.key, c.value, NULL), -1);
        std::string errors = takeErrors();
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_EQ(r.reg.definitions.size(), before);
        // A failed change leaves the definition as it was.
        EXPECT_EQ(r.reg.definitions.at(1).fill_colors.size(), 1);
    }
    // Accepted forms: a symbol with a comment word, a definition line with
    // a comment, one-line items.
    Registry r;
    // The one-line form takes a coded item just as the multi-line form does; its coding is stored
    // as "depth".
    EXPECT_EQ(r.reg.configure("gcitem_definition", "fill_color:x depth 0,0:700,240;1;0.5", NULL), 0);
    EXPECT_EQ(r.reg.item_definitions.value("fill_color:x").coding, "depth");
    EXPECT_EQ(r.reg.configure("gcitem_definition", "symbol:y star", NULL), 0);
    // A symbol item stores no value string.
    EXPECT_EQ(r.reg.item_definitions.value("symbol:y").value, "");
    // Successful configures leave nothing in the register.
    EXPECT_EQ(takeErrors(), "");
}

TEST(ZQGlyphsGraphicsContext, GlyphsTakeDefinitionsAndCodings)
{
    Registry r;
    ZQGlyphsGraphicsContext &reg = r.reg;
    // A bare viewport, needed only as the glyphs' parent for coding; nothing is drawn here.
    std::unique_ptr<ZQViewport> vp(new ZQViewport(nullptr, 0, 0));
    ZQGlyphs *glyphs = new ZQGlyphs(vp.get(), &reg);
    ZQGlyph *g = new ZQGlyph(vp.get(), glyphs);
    std::vector<std::string> asked;
    int answer = 1;
    // Records "definition/coding" for each call and writes a value for each known coding. Once
    // answer is negative, it also registers an error before returning.
    reg.setCodingCallback(
        [&](ZQGlyph *, QString def, QString coding, double *value, void *) {
            asked.push_back(def.toStdString() + "/" + coding.toStdString());
            if (coding == "magnitude") *value = 5.5;
            if (coding == "depth") *value = 350;
            if (coding == "age") *value = 50;
            if (answer < 0) zu_register_error(0, "callback failed\n");
            return answer;
        },
        nullptr);
    double m[6] = {0, 0, 0, 1, 0, 0};
    // Taking a definition by name asks the callback once per coding the definition uses. The calls
    // are sorted because their order is not checked.
    g->setGlyph(QString("events_bb"), m);
    EXPECT_EQ(g->par.definition, 0);
    ASSERT_EQ(g->par.paths.size(), 2);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"events_bb/age", "events_bb/depth", "events_bb/magnitude"}));
    EXPECT_FLOAT_EQ(g->par.size.coding_input, 5.5);
    // contexts.at(1) is path 1, whose item 0 is the depthbbnode fill.
    EXPECT_FLOAT_EQ(g->par.contexts.at(1)->at(0).coding_input, 350);
    // contexts.at(0) item 3 is path 0's age opacity.
    EXPECT_FLOAT_EQ(g->par.contexts.at(0)->at(3).coding_input, 50);
    EXPECT_EQ(g->getCodingValue("opacity:age1y"), 50);
    double size = 0;
    ZQGraphicsContext::getValue(&g->par.size, &size);
    // 5.5 lies halfway between 4 and 7, so the size is 10 + 0.5 × (50 − 10) = 30.
    EXPECT_NEAR(size, 30, 1e-9);  // 4..7 maps to 10..50

    // A failing callback leaves the inputs and an empty register.
    answer = -1;
    // The input is set to 100 by hand. The failing callback then writes 350 for depth and returns
    // -1, yet the input stays 100. The error it registered is expected to be gone.
    g->setCodingInputs(0, reg.getCodingIndex(0, "depth"), 100);
    glyphs->updateCoding();
    EXPECT_FLOAT_EQ(g->par.contexts.at(1)->at(0).coding_input, 100);
    EXPECT_EQ(takeErrors(), "");

    // Unknown names resolve to definition 0; a glyph without definition
    // is left alone.
    g->setGlyph(QString("no such"), m);
    // Definition 0 is events_bb.
    EXPECT_EQ(g->par.definition, 0);
    ZQGlyph *plain = new ZQGlyph(vp.get(), glyphs);
    asked.clear();
    // plain has no definition yet, so updating its coding must not call the callback.
    reg.updateCoding(plain);
    EXPECT_TRUE(asked.empty());
    // The square passed in wins over the circle in the "plain" definition. This registry is fresh,
    // so "plain" is index 1.
    plain->setGlyph(ZQ_SYMBOL_SQUARE, QString("plain"), nullptr);
    int code = 0;
    ZQGraphicsContext::getValue(&plain->par.symbol, &code);
    EXPECT_EQ(code, ZQ_SYMBOL_SQUARE);
    delete glyphs;
}

}  // namespace
