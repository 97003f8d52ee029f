// Images of ours whose pixels find no memory: Qt hands back a null image
// (or a pixmap with no pixels behind it) and throws nothing, so each place
// that makes one checks it and ends the drawing as on any failed
// allocation, or hands back a null image its caller sees, rather than
// drawing nothing uncounted or reading pixels that are not there. Run with
// the allocator stand-in preloaded (every block above a size failing while
// armed); disabled in the plain run, where nothing can fail.
#include <dlfcn.h>
#include <stdlib.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ZQGlyphSymbols.h"
#include "ZQTextPopup.h"
#include "ZQ_PainterSetup.h"
#include "support_viewport.h"

namespace {

typedef long (*control_f)(void);

// Blocks above this many bytes fail while armed; every image below is
// made far larger, every other block it takes far smaller.
const long ABOVE = 1 << 20;

// One making of an image: what it gives, "threw", "null" (a null image
// handed back) or "made" (pixels there to draw with), and what it must
// give armed.
struct Case {
    const char *what;
    std::function<std::string()> make;
    const char *armed;
};

std::string made_or_null(bool null) { return null ? "null" : "made"; }

// "threw" when the drawing ended as on a failed allocation, else "made".
std::string threw_or_made(const std::function<void()> &draw)
{
    try {
        draw();
    } catch (const std::bad_alloc &) {
        return "threw";
    }
    return "made";
}

TEST(ImagesShortOfMemory, DISABLED_EachImageOfOursSaysSoWhenItFindsNoMemory)
{
    zqtest::ensureApplication();
    auto arm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_arm"));
    auto disarm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_disarm"));
    auto failed = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_failed"));
    ASSERT_NE(arm, nullptr) << "the allocator stand-in is not preloaded";

    // A tile of turns of a map or of glyphs, made before the shortage.
    const QImage tile(2400, 600, QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(tile.isNull());
    QImage page(64, 64, QImage::Format_ARGB32_Premultiplied);
    QString long_text;
    for (int i = 0; i < 120; i++) long_text += QString("line %1 of the pop-up ").arg(i) + QString(120, 'o') + "\n";
    QColor yellow("lightyellow");

    const Case cases[] = {
        // The canvas the glyph symbols blend into: no pixels to blend into.
        {"glyph symbols' canvas",
         [] {
             return threw_or_made([] { ZQGlyphSymbols symbols(QPainter::Antialiasing, QRect(0, 0, 1531, 1499)); });
         },
         "threw"},
        // One turn of a tile copied for a print's pattern: the pattern
        // would fill nothing.
        {"a print's pattern of turns",
         [&] {
             QPainter painter(&page);
             return threw_or_made(
                 [&] { ZQ_paper_fill_turns(&painter, tile, 0.0, 1200.0, 1.0, 0.0, 0.0, QRectF(0, 0, 64, 64)); });
         },
         "threw"},
        // A text pop-up's pixmap: no painter becomes active on it, and it
        // is handed back null for the drawing to see.
        {"a text pop-up's pixmap",
         [&] {
             std::unique_ptr<QPixmap> pixmap(ZQTextPopup::makePixmap(long_text, &yellow, nullptr, 1.0));
             return made_or_null(pixmap->isNull());
         },
         "null"},
    };
    setenv("QV_FAIL_ALLOC_ABOVE", std::to_string(ABOVE).c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        arm();
        const std::string outcome = c.make();
        disarm();
        EXPECT_GT(failed(), 0) << "nothing was large enough to fail";
        EXPECT_EQ(outcome, c.armed);
        // Unarmed (afterwards: the canvas is kept for the next of its size),
        // the same making has its pixels.
        EXPECT_EQ(c.make(), "made");
    }
    unsetenv("QV_FAIL_ALLOC_ABOVE");
}

}  // namespace
