// The standard formatting function, with format strings checked at compile
// time: std::format where the standard library has it, else fmt's identical
// API. Code calls stdfmt::format.
#ifndef CEF_TESTS_CEFSIMPLE_STD_FORMAT_H_
#define CEF_TESTS_CEFSIMPLE_STD_FORMAT_H_

#if __has_include(<format>)
#include <format>
namespace stdfmt = std;
#else
#include <fmt/format.h>
namespace stdfmt = fmt;
#endif

#endif  // CEF_TESTS_CEFSIMPLE_STD_FORMAT_H_
