#pragma once
// Phone numbers as the add-friend robot searches them in WeChat.
#include <QString>

#include <stdexcept>

namespace skiffhand::add_friend {

class PhoneFormatError : public std::runtime_error {
public:
    PhoneFormatError() : std::runtime_error("手机号格式不正确，请检查输入") {}
};

// The digits of `raw` (decimal digits of any script become ASCII digits; everything else is
// dropped), without a leading "0086", or without a leading "86" when more than 11 digits remain.
// Fewer than 6 digits: PhoneFormatError. No upper bound and no check of the leading digit.
QString normalize_phone(const QString& raw);

}  // namespace skiffhand::add_friend
