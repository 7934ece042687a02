// The published properties of the engine's classes: what the stored image of a control holds,
// in storing order, with each property's stored default. A class's table lists its parent's
// properties first (the control's table begins with the component's Tag).
//
// The three password properties (the proxies' and each item's) go into the image protected
// for the current user (platform/registry/data_protection.h), never as clear text; a clear
// text found in an older image is taken as it is.
//
// Tables are built on first use and never change; any thread may read them.
#pragma once

#include "platform/rtl/published_properties.h"

class TclCustomInternetControl;

const TPublishedClass& TclHttpProxySettingsPublishedClass();
const TPublishedClass& TclFtpProxySettingsPublishedClass();
const TPublishedClass& TclInternetItemPublishedClass();
const TPublishedClass& TclDownLoadItemPublishedClass();
const TPublishedClass& TclCustomInternetControlPublishedClass();
const TPublishedClass& TclMultiInternetControlPublishedClass();
const TPublishedClass& TclMultiDownLoaderPublishedClass();

// The table of the control's most derived engine class.
const TPublishedClass& PublishedClassOf(const TclCustomInternetControl& AControl);

// Enumeration value names, by ordinal.
const TEnumTypeInfo& TclAuthenticationTypeInfo();
const TEnumTypeInfo& TclFtpProxyTypeInfo();
const TEnumTypeInfo& TclProcessPriorityInfo();
const TEnumTypeInfo& TclCertificateVerifyFlagInfo();
const TEnumTypeInfo& TclGrabOptionInfo();
const TEnumTypeInfo& TclProcessStatusInfo();
const TEnumTypeInfo& TclVerifyStateInfo();
