// Stand-in for CEF 109: base::BindOnce for fully bound calls.
#ifndef CEF_INCLUDE_BASE_CEF_BIND_H_
#define CEF_INCLUDE_BASE_CEF_BIND_H_

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "include/base/cef_callback.h"
#include "include/internal/cef_ptr.h"

namespace base {
namespace internal {

template <typename T, typename = void>
struct IsRefCounted : std::false_type {};
template <typename T>
struct IsRefCounted<T, std::void_t<decltype(std::declval<T&>().AddRef()),
                                   decltype(std::declval<T&>().Release())>>
    : std::true_type {};

// A raw pointer to a reference-counted object is held as a reference, so the
// object lives until the callback has run or been dropped.
template <typename T>
auto Hold(T&& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_pointer_v<D> &&
                IsRefCounted<std::remove_pointer_t<D>>::value) {
    return CefRefPtr<std::remove_pointer_t<D>>(value);
  } else {
    return D(std::forward<T>(value));
  }
}

template <typename T>
decltype(auto) Unwrap(T& held) {
  return held;
}
template <typename T>
T* Unwrap(CefRefPtr<T>& held) {
  return held.get();
}

}  // namespace internal

template <typename Functor, typename... Args>
OnceCallback<void()> BindOnce(Functor&& functor, Args&&... args) {
  auto bound = std::make_shared<decltype(std::make_tuple(
      internal::Hold(std::forward<Args>(args))...))>(
      internal::Hold(std::forward<Args>(args))...);
  return OnceCallback<void()>(
      [f = std::forward<Functor>(functor), bound]() mutable {
        std::apply(
            [&f](auto&... held) { std::invoke(f, internal::Unwrap(held)...); },
            *bound);
      });
}

}  // namespace base

#endif  // CEF_INCLUDE_BASE_CEF_BIND_H_
