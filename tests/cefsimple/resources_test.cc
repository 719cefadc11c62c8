// Checks the executable's resources through the Windows API. The test program
// links the same resource script as the client, so it reads them from its
// own module.

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tests/cefsimple/resource.h"

namespace {

// An icon group resource: a header of three WORDs, then one entry per image.
// The SDK has no declaration for it.
#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width;  // 0 stands for 256.
  BYTE height;
  BYTE color_count;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes_in_res;
  WORD id;  // Of the RT_ICON resource that holds the image.
};
#pragma pack(pop)
static_assert(sizeof(GroupIconEntry) == 14);
constexpr size_t kGroupIconHeaderSize = 3 * sizeof(WORD);

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// The bytes of resource `name` of `type` in this module; empty when absent.
std::string_view ResourceBytes(LPCWSTR type, LPCWSTR name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, type);
  if (!info)
    return {};
  HGLOBAL data = LoadResource(module, info);
  if (!data)
    return {};
  return {static_cast<const char*>(LockResource(data)),
          SizeofResource(module, info)};
}

struct IconGroup {
  int id;
  std::vector<int> sizes;
};

const IconGroup kIconGroups[] = {
    {IDI_CEFSIMPLE, {16, 20, 24, 32, 40, 48, 64, 128, 256}},
    {IDI_SMALL, {16, 32, 48}},
};

TEST(ResourcesTest, IconGroupsListTheirImages) {
  for (const IconGroup& group : kIconGroups) {
    SCOPED_TRACE(testing::Message() << "group " << group.id);
    std::string_view bytes =
        ResourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEW(group.id));
    ASSERT_GE(bytes.size(), kGroupIconHeaderSize);
    WORD header[3];
    std::memcpy(header, bytes.data(), sizeof(header));
    EXPECT_EQ(header[1], 1) << "resource type: icon";
    ASSERT_EQ(header[2], group.sizes.size());
    ASSERT_EQ(bytes.size(),
              kGroupIconHeaderSize + header[2] * sizeof(GroupIconEntry));

    for (size_t i = 0; i < group.sizes.size(); ++i) {
      const int size = group.sizes[i];
      SCOPED_TRACE(testing::Message() << size << " px");
      GroupIconEntry entry;
      std::memcpy(&entry,
                  bytes.data() + kGroupIconHeaderSize + i * sizeof(entry),
                  sizeof(entry));
      EXPECT_EQ(entry.width, size % 256);
      EXPECT_EQ(entry.height, size % 256);
      EXPECT_EQ(entry.planes, 1);
      EXPECT_EQ(entry.bit_count, 32);

      std::string_view image =
          ResourceBytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
      ASSERT_EQ(image.size(), entry.bytes_in_res);
      if (size == 256) {
        EXPECT_TRUE(image.starts_with(
            std::string_view(kPngSignature, sizeof(kPngSignature) - 1)));
        continue;
      }
      // A DIB whose height covers the colour image and the AND mask.
      BITMAPINFOHEADER dib;
      ASSERT_GE(image.size(), sizeof(dib));
      std::memcpy(&dib, image.data(), sizeof(dib));
      EXPECT_EQ(dib.biSize, sizeof(dib));
      EXPECT_EQ(dib.biWidth, size);
      EXPECT_EQ(dib.biHeight, 2 * size);
      EXPECT_EQ(dib.biBitCount, 32);
      const size_t mask_stride = (size + 31) / 32 * 4;
      EXPECT_EQ(image.size(),
                sizeof(dib) + size * (4 * size + mask_stride));
    }
  }
}

TEST(ResourcesTest, LoadIconFindsBothGroups) {
  for (int id : {IDI_CEFSIMPLE, IDI_SMALL}) {
    SCOPED_TRACE(testing::Message() << "group " << id);
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)),
              nullptr)
        << "error " << GetLastError();
  }
}

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<RGBQUAD> pixels;  // BGRA, top row first.
};

// The colour image of `icon`; no pixels when they can't be read.
IconImage ReadIcon(HICON icon) {
  IconImage image;
  ICONINFO info;
  if (!GetIconInfo(icon, &info))
    return image;
  BITMAP bitmap = {};
  if (GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap)) {
    image.width = bitmap.bmWidth;
    image.height = bitmap.bmHeight;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = image.width;
    format.bmiHeader.biHeight = -image.height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    image.pixels.resize(image.width * image.height);
    HDC dc = GetDC(nullptr);
    if (GetDIBits(dc, info.hbmColor, 0, image.height, image.pixels.data(),
                  &format, DIB_RGB_COLORS) != image.height) {
      image.pixels.clear();
    }
    ReleaseDC(nullptr, dc);
  }
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return image;
}

// The smallest and the largest image of each group, the 256-pixel one being
// a PNG: each loads at its own size, upright (the background is lighter at
// the top, the letter's stem is on the left) and with transparent corners.
TEST(ResourcesTest, LoadImageGivesUprightImagesOfTheAskedSize) {
  const struct {
    int id;
    int size;
  } kCases[] = {
      {IDI_CEFSIMPLE, 16},
      {IDI_CEFSIMPLE, 256},
      {IDI_SMALL, 16},
      {IDI_SMALL, 48},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "group " << c.id << ", " << c.size
                                    << " px");
    HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.id),
                   IMAGE_ICON, c.size, c.size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << "error " << GetLastError();
    IconImage image = ReadIcon(icon);
    DestroyIcon(icon);
    ASSERT_EQ(image.width, c.size);
    ASSERT_EQ(image.height, c.size);
    ASSERT_EQ(image.pixels.size(), static_cast<size_t>(c.size * c.size));

    auto at = [&](double x, double y) {
      return image.pixels[static_cast<int>(y * c.size) * c.size +
                          static_cast<int>(x * c.size)];
    };
    for (const RGBQUAD& corner :
         {at(0, 0), at(0.99, 0), at(0, 0.99), at(0.99, 0.99)}) {
      EXPECT_EQ(corner.rgbReserved, 0);
    }
    const RGBQUAD top = at(0.5, 0.1);
    const RGBQUAD bottom = at(0.5, 0.9);
    EXPECT_EQ(top.rgbReserved, 255);
    EXPECT_EQ(bottom.rgbReserved, 255);
    EXPECT_GT(top.rgbBlue, top.rgbRed);
    EXPECT_GT(top.rgbGreen, bottom.rgbGreen);
    EXPECT_GT(top.rgbBlue, bottom.rgbBlue);
    const RGBQUAD stem = at(0.34, 0.5);
    const RGBQUAD right_of_stem = at(0.66, 0.5);
    EXPECT_EQ(stem.rgbRed, 255);
    EXPECT_EQ(stem.rgbBlue, 255);
    EXPECT_LT(right_of_stem.rgbRed, 128);
  }
}

TEST(ResourcesTest, ManifestRunsAsInvokerWithCommonControls6) {
  std::string_view manifest =
      ResourceBytes(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_FALSE(manifest.empty());
  for (std::string_view needle : {
           R"(name="Microsoft.Windows.Common-Controls")",
           R"(version="6.0.0.0")",
           R"(processorArchitecture="*")",
           R"(publicKeyToken="6595b64144ccf1df")",
           R"(language="*")",
           R"(level="asInvoker")",
           R"(uiAccess="false")",
           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
       }) {
    EXPECT_NE(manifest.find(needle), std::string_view::npos) << needle;
  }

  // The loader applied the manifest: comctl32 comes from the version 6
  // side-by-side assembly (its DllGetVersion can't tell: Wine's says 5.81).
  HMODULE comctl32 = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl32, nullptr);
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(comctl32, path, MAX_PATH);
  FreeLibrary(comctl32);
  ASSERT_GT(length, 0u);
  CharLowerBuffW(path, length);
  EXPECT_NE(std::wstring_view(path, length).find(
                L"\\winsxs\\amd64_microsoft.windows.common-controls_"
                L"6595b64144ccf1df_6.0."),
            std::wstring_view::npos)
      << std::wstring(path, length);
}

TEST(ResourcesTest, VersionBlockNamesKesto) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u) << "error " << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // Readers find the strings through the translation table, so the string
  // block must carry the name that the table gives.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             &value, &length));
  ASSERT_EQ(length, 2 * sizeof(WORD));
  WORD translation[2];
  std::memcpy(translation, value, sizeof(translation));
  EXPECT_EQ(translation[0], 0x0804) << "Chinese (Simplified)";
  EXPECT_EQ(translation[1], 1200) << "UTF-16";

  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } kStrings[] = {
      {L"CompanyName", L"Kesto"},
      {L"FileDescription", L"Kesto"},
      {L"ProductName", L"Kesto"},
      {L"OriginalFilename", L"cefsimple.exe"},
      {L"FileVersion", L"1.0.0.0"},
      {L"ProductVersion", L"1.0.0.0"},
  };
  for (const auto& s : kStrings) {
    wchar_t query[64];
    swprintf(query, std::size(query), L"\\StringFileInfo\\%04x%04x\\%ls",
             translation[0], translation[1], s.name);
    SCOPED_TRACE(testing::Message() << query);
    ASSERT_TRUE(VerQueryValueW(block.data(), query, &value, &length));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)),
              std::wstring(s.value));
  }
}

}  // namespace
