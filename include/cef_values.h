// Stand-in for CEF 109: the value types that the system's callbacks carry.
#ifndef CEF_INCLUDE_CEF_VALUES_H_
#define CEF_INCLUDE_CEF_VALUES_H_

#include <cstddef>

#include "include/cef_base.h"

// Read-only bytes.
class CefBinaryValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t data_size);

  virtual bool IsValid() = 0;
  virtual size_t GetSize() = 0;
  // Copies up to buffer_size bytes from data_offset; returns the count.
  virtual size_t GetData(void* buffer, size_t buffer_size,
                         size_t data_offset) = 0;
};

// A dictionary of values; the system only passes it through.
class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDictionaryValue> Create();

  virtual bool IsValid() = 0;
  virtual size_t GetSize() = 0;
};

#endif  // CEF_INCLUDE_CEF_VALUES_H_
