#include "engine/manager/registry_persistence.h"

#include "engine/manager/internet_control.h"
#include "engine/manager/published_tables.h"
#include "platform/registry/registry_image.h"

void WriteRegistry(TclCustomInternetControl* AControl, const std::string& APath) {
  WriteImageToRegistry(APath, RegistryDataValueName, *AControl, PublishedClassOf(*AControl));
}

void ReadRegistry(TclCustomInternetControl* AControl, const std::string& APath) {
  ReadImageFromRegistry(APath, RegistryDataValueName, *AControl, PublishedClassOf(*AControl));
}
