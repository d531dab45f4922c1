#include "widgets/file_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>

void FileDialog::offer_file(const QString &name)
{
    if (!name.isEmpty())
        selectFile(name);
    else if (auto *name_box = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name_box->clear();
}

void FileDialog::hideEvent(QHideEvent *event)
{
    for (QCompleter *completer : findChildren<QCompleter *>()) {
        if (QAbstractItemView *list = completer->popup(); list->isVisible())
            list->hide();
    }
    QFileDialog::hideEvent(event);
}
