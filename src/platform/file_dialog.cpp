/*
 * Closes any completion list still showing under a file dialog before the dialog itself is hidden.
 */
#include "platform/file_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>

void FileDialog::hideEvent(QHideEvent *event)
{
    for (QCompleter *completer : findChildren<QCompleter *>()) {
        if (QAbstractItemView *list = completer->popup(); list->isVisible())
            list->hide();
    }
    QFileDialog::hideEvent(event);
}
