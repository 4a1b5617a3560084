#pragma once
// QxCryptFunc: enciphers and deciphers whole files, file to file. The cipher is
// authenticated (AES-256-GCM) under a random key kept per user in
// <config>/QxCryptFunc/key (0600, folder 0700), made at the first EnCode; the
// two key texts are bound in as associated data, so a file opens only with the
// key of the user who wrote it and the same two texts. Targets are written
// whole or not at all, 0600.
//
// Results: 0 success;
//   -1 the source cannot be read
//   -2 the target (or the key file) cannot be written
//   -3 the source is not a file of this library
//   -4 the source does not open: another key, other key texts, or altered
//   -5 the source is empty
#ifdef __cplusplus
extern "C" {
#endif

#define QXCRYPTFUNC_API __attribute__((visibility("default")))

QXCRYPTFUNC_API int QxCryptFunc_EnCode(const char* source, const char* target, const char* keyText1,
                                       const char* keyText2);
QXCRYPTFUNC_API int QxCryptFunc_DeCode(const char* source, const char* target, const char* keyText1,
                                       const char* keyText2);

#ifdef __cplusplus
}
#endif
