// The item base and the viewport's display list: numbering, names, layers,
// and what becomes of items when they or their viewport go.

#include <QByteArray>
#include <QCoreApplication>
#include <QGridLayout>
#include <QPointer>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQLayer.h"
#include "ZQLogo.h"
#include "ZQViewport.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {


class ViewportItems : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
};

}  // namespace

// Counters start with the process, so this runs in a fresh one.
TEST(ViewportNumbering, FirstItemsOfAProcess)
{
    ChildOptions options;
    options.capture = true;
    ChildResult result = inChild(
        [] {
            ensureApplication();
            ZQViewport *first = new ZQViewport(nullptr, 0, 0);
            ZQViewport *second = new ZQViewport(nullptr, 0, 0);
            EXPECT_EQ(first->order, 0);
            EXPECT_EQ(second->order, 1);
            EXPECT_EQ(s(first->par.name), "vp0000");
            EXPECT_EQ(s(first->getItemName()), "vp0000");
            EXPECT_EQ(s(second->par.name), "vp0001");
            EXPECT_EQ(s(first->type_name), "ZQViewport");
            // Right after construction the list holds the viewport alone; a
            // registered item is appended.
            ASSERT_EQ(first->par.display_list.size(), 1);
            EXPECT_EQ(first->par.display_list[0], static_cast<ZQViewportItem *>(first));
            CountingItem *item = new CountingItem(first, "x");
            EXPECT_EQ(item->order, 2);
            EXPECT_EQ(first->par.display_list.size(), 2);
            EXPECT_EQ(ZQViewportItem::next_order, 3);
            first->showDisplayList();
            delete item;
            delete second;
            delete first;
        },
        options);
    EXPECT_TRUE(result.passed()) << result.err;
    EXPECT_NE(result.out.find("ZQViewport::showDisplayList: ZQViewport: vp0000, CountingItem: x\n"),
              std::string::npos)
        << result.out;
}

TEST_F(ViewportItems, NamesAndFlags)
{
    ZQViewport vp(nullptr, 0, 0);
    CountingItem item(&vp);
    EXPECT_EQ(item.processed, 1);
    EXPECT_EQ(item.visible, 1);
    EXPECT_TRUE(item.antialias);
    EXPECT_EQ(item.not_registered, 0);
    EXPECT_EQ(item.getViewportParent(), &vp);

    // An unnamed text item.
    CountingItem text(&vp);
    text.type_name = "ZQText";
    QString names, layer = "unchanged";
    text.showNames(&names, &layer);
    EXPECT_EQ(s(names), "ZQText: NULL");
    EXPECT_EQ(s(layer), "NULL");
    text.showNames(nullptr, &layer);  // nothing happens
    text.setItemName("label");
    text.setLayer("grid");
    names.clear();
    text.showNames(&names, &layer);
    EXPECT_EQ(s(names), "ZQText: label");
    EXPECT_EQ(s(layer), "grid");
    text.setItemName("");
    EXPECT_EQ(s(text.getItemName()), "");
    EXPECT_TRUE(text.getLayerName() == "grid");
    text.setLayer("");
    EXPECT_TRUE(text.getLayerName().isNull());
}

TEST_F(ViewportItems, LayerNamesAndDisplayOrder)
{
    ZQViewport vp(nullptr, 0, 0), other(nullptr, 0, 0);
    const std::string name = s(vp.par.name);
    CountingItem a(&vp, "a"), b(&vp, "b"), c(&vp, "c");
    EXPECT_EQ(s(a.getFullLayerName("grid")), "grid:" + name);
    EXPECT_EQ(s(a.getFullLayerName("grid:x")), "grid:x");
    EXPECT_EQ(s(a.getFullLayerName("")), ":" + name);

    // Joining creates the layer after the first member and moves it after
    // each later one.
    EXPECT_EQ(s(a.setLayer("a")), "a:" + name);
    EXPECT_EQ(listNames(&vp), (std::vector<std::string>{name, "a", "a:" + name, "b", "c"}));
    ZQLayer *layer = a.getLayer();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(s(layer->type_name), "ZQLayer");
    EXPECT_EQ(s(b.setLayer("a")), "a:" + name);  // joins the existing layer
    EXPECT_EQ(listNames(&vp), (std::vector<std::string>{name, "a", "b", "a:" + name, "c"}));
    EXPECT_EQ(layer->members.size(), 2);

    // The same name again: nothing changes, not even the order.
    vp.moveItemToTop(layer);
    EXPECT_EQ(s(b.setLayer("a")), "");
    EXPECT_EQ(listNames(&vp).back(), "a:" + name);
    // Changing layers leaves the old one.
    EXPECT_EQ(s(b.setLayer("other")), "other:" + name);
    EXPECT_EQ(layer->members.size(), 1);
    EXPECT_EQ(s(b.setLayer("")), "");
    EXPECT_FALSE(b.hasLayer());
    EXPECT_EQ(ZQLayer::getLayer("other:" + vp.par.name)->members.size(), 0);  // empty layers stay

    // A name with a colon is shared by items of any viewport.
    CountingItem d(&other, "d");
    EXPECT_EQ(s(c.setLayer("shared:x")), "shared:x");
    EXPECT_EQ(s(d.setLayer("shared:x")), "shared:x");
    EXPECT_EQ(c.getLayer(), d.getLayer());
    EXPECT_EQ(d.getLayer()->members.size(), 2);

    // A full name longer than 511 bytes is not taken.
    QString long_name(600, QChar('n'));
    EXPECT_EQ(s(c.setLayer(long_name)), "");
    EXPECT_EQ(s(c.getLayerName()), "shared:x");
    QString just_fits(511 - 1 - vp.par.name.size(), QChar('m'));
    EXPECT_EQ(a.setLayer(just_fits).toLocal8Bit().size(), 511);

    // An item outside the list takes the layer it joins out of the list.
    CountingItem loose(&vp, "loose", QColor(), QRect(), 0);
    EXPECT_EQ(s(loose.setLayer("lonely")), "lonely:" + name);
    ZQLayer *lonely = loose.getLayer();
    ASSERT_NE(lonely, nullptr);
    EXPECT_FALSE(vp.holdsItem(lonely));

    // Moving to another viewport: the short name now resolves there.
    CountingItem e(&vp, "e");
    e.setLayer("grid");
    EXPECT_NE(e.getLayer(), nullptr);
    e.moveViewport(&other);
    EXPECT_FALSE(vp.holdsItem(&e));
    EXPECT_TRUE(other.holdsItem(&e));
    EXPECT_EQ(e.getLayer(), nullptr);  // no grid layer on the other viewport
    EXPECT_EQ(s(e.getFullLayerName("grid")), "grid:" + s(other.par.name));
    e.setLayer("");
}

// A viewport that goes detaches every item that names it: handles owned by
// the script are destroyed, layers and the logo go with it, other items are
// left without a viewport; and nothing keeps a pointer to what is gone.
TEST_F(ViewportItems, DestroyingAViewportDetachesItsItems)
{
    ZQViewport *keep = new ZQViewport(nullptr, 0, 0);
    ZQViewport *vp = new ZQViewport(nullptr, 0, 1);
    vp->resize(200, 100);
    render(vp);
    ASSERT_NE(vp->par.logo_item, nullptr);
    const QString name = vp->par.name;

    CountingItem *owned = new CountingItem(vp, "owned");
    owned->setDestroyProc(&ZQViewportItem::destroyAs<CountingItem>);
    CountingItem *free_item = new CountingItem(vp, "free");
    CountingItem *unlisted = new CountingItem(vp, "unlisted", QColor(), QRect(), 0);
    CountingItem *neighbour = new CountingItem(keep, "neighbour", Qt::red, QRect(0, 0, 10, 10));
    owned->setLayer("L");
    free_item->setLayer("L");
    free_item->setLayer("S:x");  // a shared layer made on vp
    neighbour->setLayer("S:x");  // and listed in keep's list as well
    ZQLayer *shared = ZQLayer::getLayer("S:x");
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(keep->holdsItem(shared));
    EXPECT_EQ(shared->viewport, vp);

    int destroyed = CountingItem::destroyed;
    delete vp;
    EXPECT_EQ(CountingItem::destroyed, destroyed + 1);  // the owned item
    EXPECT_FALSE(ZQViewportItem::isAlive(owned));
    EXPECT_TRUE(ZQViewportItem::isAlive(free_item));
    EXPECT_EQ(free_item->getViewportParent(), nullptr);
    EXPECT_EQ(unlisted->getViewportParent(), nullptr);
    EXPECT_EQ(ZQLayer::getLayer("L:" + name), nullptr);
    EXPECT_EQ(ZQLayer::getLayer("S:x"), nullptr);
    EXPECT_FALSE(keep->holdsItem(shared));
    EXPECT_FALSE(ZQViewport::instances().contains(vp));

    // The neighbour's layer is gone: it paints straight onto its viewport.
    keep->resize(50, 50);
    QImage image = render(keep);
    EXPECT_EQ(image.pixel(5, 5) & 0xffffff, 0xff0000u);
    EXPECT_EQ(neighbour->draws, 1);

    // Detached items can still be told things and destroyed safely.
    EXPECT_EQ(s(free_item->setLayer("again")), "");
    free_item->setItemStale();
    EXPECT_EQ(free_item->getPainter(nullptr), nullptr);
    delete free_item;
    delete unlisted;
    delete neighbour;
    delete keep;
}

TEST_F(ViewportItems, ItemsOfViewportsInsideOthers)
{
    // A viewport placed as an item of another one puts its widget into the
    // other's grid layout, and the outer viewport's end takes it along.
    ZQViewport *outer = new ZQViewport(nullptr, 0, 0);
    ZQViewport *inner = new ZQViewport(outer, 0, 0);
    outer->registerItem(inner);
    EXPECT_EQ(outer->par.grid_layout->indexOf(inner), 0);
    outer->deregisterItem(inner);
    EXPECT_EQ(outer->par.grid_layout->indexOf(inner), -1);
    outer->registerItem(inner);
    // The inner one going first leaves no pointer behind in the outer list.
    ZQViewport *inset = new ZQViewport(outer, 0, 0);
    outer->registerItem(inset);
    delete inset;
    EXPECT_EQ(outer->par.display_list.size(), 2);
    QPointer<ZQViewport> watch(inner);
    delete outer;
    EXPECT_TRUE(watch.isNull());

    // A viewport that fills its parent: a grid layout without spacing or
    // margins, shared by a second such viewport.
    QWidget parent;
    ZQViewport *one = new ZQViewport(&parent, 1, 0);
    ZQViewport *two = new ZQViewport(&parent, 1, 0);
    QGridLayout *grid = qobject_cast<QGridLayout *>(parent.layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->spacing(), 0);
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(one->par.parent_grid_layout, grid);
    EXPECT_EQ(two->par.parent_grid_layout, grid);
    EXPECT_GE(grid->indexOf(two), 0);
    EXPECT_EQ(one->par.parent, &parent);
    parent.resize(300, 200);
    parent.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(one->size(), QSize(300, 200));
    delete two;
    delete one;
}
