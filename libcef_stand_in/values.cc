/*
 * Provides the binary and dictionary values behind the public Create functions. A binary value
 * copies the caller's bytes when it is created, so the caller may free its buffer afterwards.
 */
#include "include/cef_values.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class BinaryValue : public CefBinaryValue {
 public:
  BinaryValue(const void* data, size_t size)
      : bytes_(static_cast<const char*>(data),
               static_cast<const char*>(data) + size) {}

  bool IsValid() override { return true; }
  size_t GetSize() override { return bytes_.size(); }
  size_t GetData(void* buffer, size_t buffer_size,
                 size_t data_offset) override {
    // Also keeps the subtraction below from wrapping. With 10 bytes stored, offset 8 and room for
    // 4, 2 bytes are copied and 2 is returned; offset 10 returns 0.
    if (data_offset >= bytes_.size())
      return 0;
    size_t count = std::min(buffer_size, bytes_.size() - data_offset);
    memcpy(buffer, bytes_.data() + data_offset, count);
    return count;
  }

 private:
  std::vector<char> bytes_;
  IMPLEMENT_REFCOUNTING(BinaryValue);
};

// Stores no entries, so its size is 0.
class DictionaryValue : public CefDictionaryValue {
 public:
  bool IsValid() override { return true; }
  size_t GetSize() override { return 0; }

 private:
  IMPLEMENT_REFCOUNTING(DictionaryValue);
};

}  // namespace

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data,
                                                 size_t data_size) {
  // Null data is accepted with size 0, which makes an empty value.
  if (!data && data_size)
    return nullptr;
  return new BinaryValue(data, data_size);
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return new DictionaryValue();
}
