#pragma once

#include <QString>

#include <exception>

namespace text {

// The message of an error as the user reads it: the innermost nested error that has a
// message, else the outer one's.
QString innermostMessage(const std::exception& error);

// Appends a full stop when the text ends in a character after '.' in code order.
QString withFullStop(const QString& text);

// What the user is shown of an error (the error box, the service's log): the innermost
// message with its full stop; for a thrown object that is no std::exception, "Erro
// desconhecido.".
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);

}  // namespace text
