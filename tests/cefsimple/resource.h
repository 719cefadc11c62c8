// Identifiers of the executable's resources, shared by the resource script
// and the code that loads them.

#ifndef CEF_TESTS_CEFSIMPLE_RESOURCE_H_
#define CEF_TESTS_CEFSIMPLE_RESOURCE_H_

// Icon groups: the large icon (16 to 256 pixels) and the small icon.
#define IDI_CEFSIMPLE 103
#define IDI_SMALL 105

#define KESTO_VERSION_NUMBERS 1, 0, 0, 0
#define KESTO_VERSION_STRING "1.0.0.0"

#endif  // CEF_TESTS_CEFSIMPLE_RESOURCE_H_
