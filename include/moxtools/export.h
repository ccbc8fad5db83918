/* Export and linkage macros shared by every public Moxtools header. */
#ifndef MOXTOOLS_EXPORT_H
#define MOXTOOLS_EXPORT_H

#if defined(__GNUC__)
#define MOX_API __attribute__((visibility("default")))
#else
#define MOX_API
#endif

#ifdef __cplusplus
#define MOX_EXTERN_C_BEGIN extern "C" {
#define MOX_EXTERN_C_END }
#else
#define MOX_EXTERN_C_BEGIN
#define MOX_EXTERN_C_END
#endif

#endif
