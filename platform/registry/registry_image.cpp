#include "platform/registry/registry_image.h"

#include <exception>

#include "platform/registry/registry.h"
#include "platform/rtl/component_streaming.h"
#include "platform/rtl/stream.h"

bool WriteImageToRegistry(const std::string& keyPath, const std::string& valueName,
                          TPersistent& root, const TPublishedClass& rootClass) {
  TRegistry registry;
  if (!registry.OpenKey(keyPath, true)) return false;
  // The whole image is built first, so a failing object never leaves a partial value.
  TMemoryStream image;
  WriteComponentImage(image, root, rootClass);
  registry.WriteBinaryData(valueName, image.Memory(), static_cast<int>(image.Size()));
  return true;
}

TImageReadResult ReadImageFromRegistry(const std::string& keyPath, const std::string& valueName,
                                       TPersistent& root, const TPublishedClass& rootClass) {
  TRegistry registry(KEY_READ);
  if (!registry.OpenKeyReadOnly(keyPath)) return TImageReadResult::irNotFound;
  TMemoryStream image;
  // Another process may replace the value between the size query and the read; a read that
  // finds the value grown asks again.
  for (int attempt = 0;; ++attempt) {
    const int size = registry.GetDataSize(valueName);
    if (size <= 0) return TImageReadResult::irNotFound;
    image.SetSize(size);
    try {
      image.SetSize(registry.ReadBinaryData(valueName, image.Memory(), size));
      break;
    } catch (const ERegistryException&) {
      if (attempt == 2 || registry.GetDataSize(valueName) == size) throw;
    }
  }
  image.SetPosition(0);
  try {
    ReadComponentImage(image, root, rootClass);
  } catch (const std::exception&) {
    return TImageReadResult::irDamaged;
  }
  return TImageReadResult::irWhole;
}
