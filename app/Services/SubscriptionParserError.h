#pragma once

#include <QString>

#include <exception>

namespace tarvo {

// Why a subscription document gave no nodes; carries its user message.
class SubscriptionParserError : public std::exception {
public:
    enum class Code { unsupportedFormat, emptyResult };

    explicit SubscriptionParserError(Code code) : m_code(code) {}

    static SubscriptionParserError unsupportedFormat() { return SubscriptionParserError(Code::unsupportedFormat); }
    static SubscriptionParserError emptyResult() { return SubscriptionParserError(Code::emptyResult); }

    Code code() const { return m_code; }
    bool operator==(const SubscriptionParserError &other) const { return m_code == other.m_code; }

    // The translated user message.
    QString localizedDescription() const;
    // The untranslated message (the lookup key).
    const char *what() const noexcept override;

private:
    Code m_code;
};

} // namespace tarvo
