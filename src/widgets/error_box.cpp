/*
 * Turns exceptions into text and shows it, at once or from the event loop.
 */
#include "widgets/error_box.h"

#include "platform/errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <new>

QString current_exception_message()
{
    try {
        // Rethrows the exception being handled; with none in flight, this ends the program. The
        // bad_alloc handler must precede that of its base class.
        throw;
    } catch (const std::bad_alloc &) {
        return out_of_memory_error().message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return unknown_error().message();
    }
}

void show_error_box_now(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quarnel"), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void queue_error_box(const QString &message)
{
    QMetaObject::invokeMethod(qApp, [message] { show_error_box_now(message); }, Qt::QueuedConnection);
}
