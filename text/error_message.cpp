#include "text/error_message.h"

namespace text {

QString innermostMessage(const std::exception& error)
{
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        QString deeper = innermostMessage(inner);
        if (!deeper.isEmpty())
            return deeper;
    } catch (...) {
        // A nested object that is no std::exception carries no message.
    }
    return QString::fromUtf8(error.what());
}

QString withFullStop(const QString& text)
{
    // Texts ending after '.' in code order get one, except a question, which is a
    // sentence already: "Pergunta?." would look broken.
    if (!text.isEmpty() && text.back() > QLatin1Char('.') && text.back() != QLatin1Char('?'))
        return text + QLatin1Char('.');
    return text;
}

QString errorText(const std::exception& error) { return withFullStop(innermostMessage(error)); }

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return errorText(thrown);
    } catch (...) {
        return withFullStop(QStringLiteral("Erro desconhecido"));
    }
}

}  // namespace text
