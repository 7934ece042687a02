// Component streaming: an object's published properties written to and read from a stream
// in the binary form format.
//
// Image layout: the signature "TPF0"; the root's header (its class name and its component
// name, each a short string: one length byte and the bytes); one record per written
// property (the property's name, dotted for a sub-object's property such as
// "HttpProxySettings.Server", as a short string, then the value: a type tag and its data);
// a zero tag ending the property list; a zero tag ending the (empty) list of child
// components. Integers are little-endian and take the smallest integer tag that holds them.
// A collection is its tag, one list per item (the item's property records and a zero tag),
// and a closing zero tag. Which properties go in is decided by the class tables of
// published_properties.h.
//
// Reading applies each record through the property's setter, in image order, to the existing
// object and its existing sub-objects. It stops at the first fault (a truncated image, an
// unknown tag or property, a value of the wrong type or out of range, a length beyond the
// end of the data, a setter that throws) and throws: EReadError for faults of the image,
// or whatever the setter threw. Records before the fault stay applied. The reader never
// reads past the data, allocates no more than the image's size for any single value, and
// its recursion follows the class tables, not the data, so a damaged image cannot make it
// crash, hang or exhaust memory.
//
// Threads: the caller's; the object must not be touched by other threads meanwhile.
#pragma once

#include <cstdint>

#include "platform/rtl/published_properties.h"

class TStream;

// The type tags of the format.
enum class TValueType : std::uint8_t {
  vaNull = 0,  // end of a list
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,  // one length byte, then the bytes
  vaIdent = 7,   // a short string: an enumeration value or a component's name
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,      // short strings ended by an empty one
  vaLString = 12,  // a 32-bit length, then the bytes
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,  // a 32-bit count of UTF-16 code units, then the units
  vaInt64 = 19,
  vaUTF8String = 20,  // a 32-bit length, then UTF-8 bytes
  vaDouble = 21
};

// The most entries the reader accepts in one collection: far beyond any real list, and a
// bound on what a damaged image can make it create. The writer refuses a longer collection.
constexpr int kMaxImageCollectionItems = 100000;

// Writes root and its properties at the stream's position. A root that is a TComponent
// carries csWriting meanwhile and gives its name to the header; other objects have an empty
// name. Throws what the stream throws (EWriteError).
void WriteComponentImage(TStream& stream, TPersistent& root, const TPublishedClass& rootClass);

// Reads an image from the stream's position into the existing root (the class name in the
// image is not checked). A root that is a TComponent is put into its loading state first
// (Loading), takes the image's component name, and afterwards always leaves that state and
// runs Loaded - also when reading stopped at a fault, which is then rethrown. Component
// references are resolved by name among the root's own and its owner's components; a name
// that is not found leaves the property as it was.
void ReadComponentImage(TStream& stream, TPersistent& root, const TPublishedClass& rootClass);
