#pragma once
// An optional operation argument: a value and whether it was given. A
// default-made parameter holds no value; an absent body or query parameter is
// not sent.

#include <utility>

namespace PlayerAPI {

template<typename T>
class OptionalParam
{
public:
    OptionalParam() = default;
    OptionalParam(const T &value) : m_value(value), m_hasValue(true) {}
    OptionalParam(T &&value) : m_value(std::move(value)), m_hasValue(true) {}

    bool hasValue() const { return m_hasValue; }
    const T &value() const { return m_value; }

private:
    T m_value{};
    bool m_hasValue = false;
};

} // namespace PlayerAPI
