// Stand-in for CEF 109: the reference-counting smart pointer.
#ifndef CEF_INCLUDE_INTERNAL_CEF_PTR_H_
#define CEF_INCLUDE_INTERNAL_CEF_PTR_H_

#include <cstddef>
#include <utility>

// Holds one reference to a reference-counted object (AddRef/Release).
template <class T>
class CefRefPtr {
 public:
  // Lets generic code name the pointee's type through the pointer's type.
  typedef T element_type;

  CefRefPtr() : ptr_(nullptr) {}
  CefRefPtr(std::nullptr_t) : ptr_(nullptr) {}
  // Adds a reference of its own, so a raw pointer that already carries a reference for its holder
  // still needs that holder's Release. Null is stored without a call.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr<T>& r) : CefRefPtr(r.ptr_) {}
  template <typename U>
  CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(r.get()) {}
  CefRefPtr(CefRefPtr<T>&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  // Takes the pointer through release(), because the private ptr_ of another instantiation is out
  // of reach here. The reference moves across, so the count does not change.
  template <typename U>
  CefRefPtr(CefRefPtr<U>&& r) noexcept : ptr_(r.release()) {}

  ~CefRefPtr() {
    if (ptr_)
      ptr_->Release();
  }

  T* get() const { return ptr_; }
  // Neither this nor the arrow operator tests for null, so check the pointer first.
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Gives up the reference without releasing it.
  T* release() {
    // The caller now owes one Release; dropping the result leaks the object.
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  CefRefPtr<T>& operator=(T* p) {
    // AddRef first so that self-assignment works.
    if (p)
      p->AddRef();
    // The member already holds the new pointer when the old object is released, so a destructor
    // that runs from that Release and looks back here does not find the dying object.
    T* old = ptr_;
    ptr_ = p;
    if (old)
      old->Release();
    return *this;
  }
  // The cast selects the T* overload; a bare nullptr would pick this same operator again and
  // recurse without end.
  CefRefPtr<T>& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }
  CefRefPtr<T>& operator=(const CefRefPtr<T>& r) { return *this = r.ptr_; }
  template <typename U>
  CefRefPtr<T>& operator=(const CefRefPtr<U>& r) {
    return *this = r.get();
  }
  CefRefPtr<T>& operator=(CefRefPtr<T>&& r) noexcept {
    // The temporary takes r's pointer, the swap hands it the old one, and its destructor releases
    // that. Moving an object onto itself empties it and then swaps the pointer back, so the
    // reference survives.
    CefRefPtr<T>(std::move(r)).swap(*this);
    return *this;
  }
  template <typename U>
  CefRefPtr<T>& operator=(CefRefPtr<U>&& r) noexcept {
    CefRefPtr<T>(std::move(r)).swap(*this);
    return *this;
  }

  void swap(CefRefPtr<T>& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_;
};

template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() != b.get();
}
template <class T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <class T>
bool operator!=(const CefRefPtr<T>& a, std::nullptr_t) {
  return a.get() != nullptr;
}

#endif  // CEF_INCLUDE_INTERNAL_CEF_PTR_H_
