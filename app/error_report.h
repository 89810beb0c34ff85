#pragma once

#include "text/error_message.h"

#include <QString>

#include <exception>
#include <functional>

namespace app {

// Caption of the error box: the program file's name without its folder and from its
// first "." on, the first character as is and every later one in lower case.
QString errorCaption(const QString& programFile);

// The texts the user reads of an error, shared with the service.
using text::errorText;
using text::innermostMessage;
using text::withFullStop;

// Shows caption and text to the user. The program's one is a modal critical message box;
// tests put their own in its place.
using ErrorPresenter = std::function<void(const QString& caption, const QString& text)>;
void showErrorBox(const QString& caption, const QString& text);
// Replaces the presenter, returning the one it replaces; an empty one means showErrorBox.
ErrorPresenter setErrorPresenter(ErrorPresenter presenter);

// The one way an error that escaped a handler reaches the user.
void reportError(const std::exception_ptr& error) noexcept;

// Runs a handler body so that nothing it throws leaves the Qt slot that runs it.
template <typename Handler>
void runReported(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        reportError(std::current_exception());
    }
}

}  // namespace app
