// A component's stored image kept as one binary value of the per-user store: the bridge
// between component streaming (platform/rtl/component_streaming.h) and the key store.
//
// Threads: the caller's; the object must not be touched by other threads meanwhile.
#pragma once

#include <string>

#include "platform/rtl/published_properties.h"

// How ReadImageFromRegistry went.
enum class TImageReadResult {
  irNotFound,  // no key, no value or an empty value: nothing was read, the object is as it was
  irWhole,     // the image was read to its end
  irDamaged    // the image stopped at a fault; the records before it were applied
};

// Writes root's image as the binary value valueName of key keyPath under the current user,
// creating the key when missing. Returns false, writing nothing, when the key cannot be
// opened or created. Raises ERegistryException when the value cannot be written; the value
// then still holds its previous content (writes are atomic).
bool WriteImageToRegistry(const std::string& keyPath, const std::string& valueName,
                          TPersistent& root, const TPublishedClass& rootClass);

// Reads the image in the binary value valueName of key keyPath into the existing root (see
// ReadComponentImage: a component goes through its loading state and Loaded once a value
// was found). Faults of the image are not raised: the result tells them. A value that is not
// binary raises ERegistryException before anything is read.
TImageReadResult ReadImageFromRegistry(const std::string& keyPath, const std::string& valueName,
                                       TPersistent& root, const TPublishedClass& rootClass);
