/*
 * Shows one modal critical box, either at once or through a call queued on the application object.
 */
#include "widgets/error_box.h"

#include "platform/errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

QString current_exception_message() { return exception_message(std::current_exception()); }

void show_error_box_now(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quarnel"), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void queue_error_box(const QString &message)
{
    // The lambda holds its own copy of the message, which must outlive the caller's string.
    QMetaObject::invokeMethod(qApp, [message] { show_error_box_now(message); }, Qt::QueuedConnection);
}
