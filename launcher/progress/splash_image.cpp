// Decoding the splash image; see splash_image.h.
//
// WIC's factory is had from windowscodecs.dll's own export, so nothing depends
// on the COM registration of the class; COM is still initialised on this
// thread first, as the codecs may use it. Everything here runs on the
// progress window's thread, after the delay: the start path never pays for it.
#include "launcher/progress/splash_image.h"

#include <wincodec.h>

#include "base/system_library.h"
#include "payload/format.h"
#include "payload/resources/resource.h"

// Spelled out rather than taken from the import libraries, which the launcher
// does not link: GUID_WICPixelFormat32bppPBGRA and CLSID_WICImagingFactory.
static const GUID pixel_format_pbgra = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

typedef HRESULT(WINAPI* initialize_function)(LPVOID, DWORD);
typedef HRESULT(WINAPI* factory_function)(UINT, IWICImagingFactory**);
typedef HBITMAP(WINAPI* dib_section_function)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD);
typedef BOOL(WINAPI* delete_object_function)(HGDIOBJ);

template <typename T>
static void release(T** object) {
  if (*object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}

bool splash_image_load(splash_bitmap* splash, const char** why) {
  splash->bitmap = nullptr;
  const unsigned char* bytes = nullptr;
  uint64_t size = 0;
  splash_locate(&bytes, &size);
  if (bytes == nullptr || size == 0) {
    *why = "no splash image";
    return false;
  }
  if (size > splash_max_bytes) {
    *why = "the splash image is too large";
    return false;
  }
  initialize_function initialize =
      reinterpret_cast<initialize_function>(system_function(L"ole32.dll", "CoInitializeEx"));
  factory_function make_factory = reinterpret_cast<factory_function>(
      system_function(L"windowscodecs.dll", "WICCreateImagingFactory_Proxy"));
  dib_section_function create_dib_section =
      reinterpret_cast<dib_section_function>(system_function(L"gdi32.dll", "CreateDIBSection"));
  if (initialize == nullptr || make_factory == nullptr || create_dib_section == nullptr) {
    *why = "no image codecs";
    return false;
  }
  // A failure here (COM already set up otherwise on this new thread cannot
  // happen) leaves WIC to try without it.
  initialize(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT width = 0;
  UINT height = 0;
  *why = "the splash image cannot be decoded";
  bool decoded =
      SUCCEEDED(make_factory(WINCODEC_SDK_VERSION, &factory)) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                 &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&width, &height)) &&
      width > 0 && height > 0 && width <= splash_max_side && height <= splash_max_side &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, pixel_format_pbgra, WICBitmapDitherTypeNone, nullptr,
                                      0.0, WICBitmapPaletteTypeCustom));
  if (decoded) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    // Negative: rows from the top, as WIC hands them out.
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    splash->bitmap = create_dib_section(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    // Both sides are at most splash_max_side, so the byte counts fit 32 bits.
    decoded = splash->bitmap != nullptr &&
              SUCCEEDED(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                                              static_cast<BYTE*>(pixels)));
  }
  release(&converter);
  release(&frame);
  release(&decoder);
  release(&stream);
  release(&factory);
  if (!decoded) {
    if (splash->bitmap != nullptr) {
      reinterpret_cast<delete_object_function>(system_function(L"gdi32.dll", "DeleteObject"))(
          splash->bitmap);
      splash->bitmap = nullptr;
    }
    return false;
  }
  splash->width = width;
  splash->height = height;
  *why = nullptr;
  return true;
}
