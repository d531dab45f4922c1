#pragma once
// Qt must never see an exception. Every handler bound to a control or a window
// event runs through guarded(): it lets the handler throw, catches at the
// connection, and hands the message to the one error box of the program.
#include <QString>
#include <exception>
#include <utility>

// Shows a message box with the Critical icon, caption "Quarnel" and the
// message once control is back in the event loop, not from inside the
// signal that failed.
void queue_error_box(const QString &message);

// Shows the same box at once and returns when the user has dismissed it;
// for the close of the window, after which no event loop may run again.
void show_error_box_now(const QString &message);

// The text of the exception in flight; call only inside a catch block.
QString current_exception_message();

// Runs a handler; an exception it throws goes to queue_error_box().
template <class Handler>
void run_guarded(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (...) {
        queue_error_box(current_exception_message());
    }
}

// Wraps a handler for QObject::connect.
template <class Handler>
auto guarded(Handler handler)
{
    return [handler = std::move(handler)]() noexcept { run_guarded(handler); };
}
