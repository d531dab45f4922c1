#include "widgets/file_dialog.h"

#include "platform/errors.h"
#include "widgets/error_box.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>

#include <cerrno>
#include <unistd.h>

FileDialog::FileDialog(QWidget *parent)
    : QFileDialog(parent)
{
    // textEdited comes after textChanged, on which Qt makes its selection,
    // and only for the user's own typing.
    if (auto *name_box = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        connect(name_box, &QLineEdit::textEdited, this, &FileDialog::select_typed_file);
}

void FileDialog::offer_file(const QString &name)
{
    if (!name.isEmpty())
        selectFile(name);
    else if (auto *name_box = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name_box->clear();
}

void FileDialog::select_typed_file(const QString &text)
{
    auto *list = findChild<QListView *>(QStringLiteral("listView"));
    auto *files = list ? qobject_cast<QFileSystemModel *>(list->model()) : nullptr;
    if (!files)
        return;
    // The selection's ranges, not its rows: a range the model does not yet
    // count as a whole row is the one that stays behind.
    list->selectionModel()->clearSelection();
    if (text.isEmpty())
        return;
    QString path = text;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path.replace(0, 1, QDir::homePath());
    const QModelIndex typed = files->index(QDir(directory()).absoluteFilePath(path));
    if (typed.isValid())
        list->selectionModel()->select(typed, QItemSelectionModel::Select | QItemSelectionModel::Rows);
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
    // Qt's dialog keeps itself open without a word for a name longer than
    // the folder's file system takes.
    if (acceptMode() == AcceptSave && name_box && !name_box->text().isEmpty()) {
        const QFileInfo file(directory().absoluteFilePath(name_box->text()));
        const long longest = ::pathconf(QFile::encodeName(file.absolutePath()).constData(), _PC_NAME_MAX);
        if (longest > 0 && QFile::encodeName(file.fileName()).size() > longest) {
            show_error_box_now(cannot_create_file(file.filePath(), qt_error_string(ENAMETOOLONG)).message());
            return;
        }
    }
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
