// Stand-in for CEF 109: move-only callbacks.
#ifndef CEF_INCLUDE_BASE_CEF_CALLBACK_H_
#define CEF_INCLUDE_BASE_CEF_CALLBACK_H_

#include <functional>
#include <memory>
#include <utility>

namespace base {

// Wraps a std::function in a unique pointer, so that moving the callback moves its ownership and a
// null pointer marks a callback that is empty, moved from, reset or already run.
template <typename Signature>
class OnceCallback;

// A callback that runs at most once; running it consumes it.
template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  OnceCallback() = default;
  explicit OnceCallback(std::function<R(Args...)> fn)
      : fn_(std::make_unique<std::function<R(Args...)>>(std::move(fn))) {}
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  bool is_null() const { return !fn_; }
  explicit operator bool() const { return !is_null(); }
  void Reset() { fn_.reset(); }

  // Callable only on an rvalue, as in std::move(callback).Run(), and only when not null.
  R Run(Args... args) && {
    // Emptying fn_ before the call lets the function reset or destroy this callback while it runs.
    std::unique_ptr<std::function<R(Args...)>> fn = std::move(fn_);
    return (*fn)(std::forward<Args>(args)...);
  }

 private:
  std::unique_ptr<std::function<R(Args...)>> fn_;
};

typedef OnceCallback<void()> OnceClosure;

}  // namespace base

#endif  // CEF_INCLUDE_BASE_CEF_CALLBACK_H_
