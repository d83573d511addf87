// memcpy and memset for freestanding images: the compiler may emit calls to them for struct
// copies and zero-initialisation. Native builds take them from the C library instead.
#include <stddef.h>

extern "C" void* memcpy(void* destination, const void* source, size_t length) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < length; ++i) d[i] = s[i];
  return destination;
}

extern "C" void* memset(void* buffer, int value, size_t length) {
  unsigned char* b = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<unsigned char>(value);
  return buffer;
}
