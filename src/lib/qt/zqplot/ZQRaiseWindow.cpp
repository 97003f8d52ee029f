/*
 * Raises the window, then raises each visible top-level widget whose parent lies anywhere inside
 * it, so its dialogs and message boxes end up above it. A null window does nothing.
 */
#include "ZQRaiseWindow.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <vector>

void ZQ_RaiseWindowWithDialogs(QWidget *window)
{
    if (window == nullptr) return;
    window->raise();
    // Collected first: raising may let other code run and close a box.
    std::vector<QPointer<QWidget>> dialogs;
    for (QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible()) continue;
        QWidget *owner = other->parentWidget();
        // owner->window() matches a box whose parent is any widget nested in the window, not only
        // the window itself.
        if (owner != nullptr && owner->window() == window) dialogs.emplace_back(other);
    }
    for (QPointer<QWidget> &dialog : dialogs)
        if (!dialog.isNull()) dialog->raise();
}
