// The "text" and "textpopup" commands, which put a text item or a text
// pop-up on a viewport.

#include <QByteArray>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "ZUConfigure.h"
#include "zuerror.h"

namespace {

using zq_handler::local;
using zq_handler::fail;

// The viewport named by the command's target, or null with the handler's
// message queued.
ZQViewport *target_viewport(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, command->handle, &type, 0);
    if (item == nullptr) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_get_item(%s) error.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
        return nullptr;
    }
    ZQViewport *viewport = ZQ_GraphicsServer_viewport_of(type, item);
    if (viewport == nullptr)
        zu_register_error(0, "%s: '%s' not a viewport.\n", who, ZU_ShownValue(local(command->handle).constData()).c_str());
    return viewport;
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_text)
{
    ZQViewport *viewport = target_viewport(server, command, "ZQ_GraphicsServer_text");
    if (viewport == nullptr) return fail(server, reply);
    if (command->args.size() != 3) {
        zu_register_error(0, "ZQ_GraphicsServer_text: text item needs 3 arguments.\n");
        return fail(server, reply);
    }

    // The positions stay as they are given: one that cannot be read is
    // refused now, not at every paint. They are the script's: their
    // numbers are read as it writes them.
    ZU_ExactValues exact;
    if (ZQViewport::checkPosition(local(command->args[1]).constData(), true, "ZQ_GraphicsServer_text") < 0 ||
        ZQViewport::checkPosition(local(command->args[2]).constData(), false, "ZQ_GraphicsServer_text") < 0)
        return fail(server, reply);
    ZQText *text = new ZQText(viewport, command->args[0], command->args[1], command->args[2], 1);
    QString handle;
    if (ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_TEXT, text, handle) < 0) {
        ZQViewportItem::destroyAs<ZQText>(text);
        return fail(server, reply);
    }
    ZQ_GraphicsServer_trace("%s = new ZQText(%s, %s, %s, %s)", local(handle).constData(),
                            local(command->handle).constData(), local(command->args[0]).constData(),
                            local(command->args[1]).constData(), local(command->args[2]).constData());
    reply->status = 0;
    reply->text = handle;
    reply->list.clear();
    return 0;
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_textpopup)
{
    ZQViewport *viewport = target_viewport(server, command, "ZQ_GraphicsServer_textpopup");
    if (viewport == nullptr) return fail(server, reply);

    ZQTextPopup *popup = new ZQTextPopup(viewport);
    QString handle;
    if (ZQ_GraphicsServer_add_plot_item(server, ZQ_GS_TEXTPOPUP, popup, handle) < 0) {
        ZQViewportItem::destroyAs<ZQTextPopup>(popup);
        return fail(server, reply);
    }
    ZQ_GraphicsServer_trace("%s = new ZQTextPopup(%s)", local(handle).constData(), local(command->handle).constData());
    reply->status = 0;
    reply->text = handle;
    reply->list.clear();
    return 0;
}
