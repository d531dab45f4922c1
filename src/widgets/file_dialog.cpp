#include "widgets/file_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>

void FileDialog::offer_file(const QString &name)
{
    if (!name.isEmpty())
        selectFile(name);
    else if (auto *name_box = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name_box->clear();
}

void FileDialog::set_saved_name(std::function<QString(const QString &)> saved_name)
{
    saved_name_ = std::move(saved_name);
}

void FileDialog::accept()
{
    auto *name_box = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (saved_name_ && acceptMode() == AcceptSave && name_box && !name_box->text().isEmpty()
        && !QFileInfo(directory().absoluteFilePath(name_box->text())).isDir())
        name_box->setText(saved_name_(name_box->text()));
    QFileDialog::accept();
}

void FileDialog::hideEvent(QHideEvent *event)
{
    for (QCompleter *completer : findChildren<QCompleter *>()) {
        if (QAbstractItemView *list = completer->popup(); list->isVisible())
            list->hide();
    }
    QFileDialog::hideEvent(event);
}
