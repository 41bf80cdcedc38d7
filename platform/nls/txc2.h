// National language: the process locale and conversions to UTF-8.
#pragma once

// Locale handle, made once at start-up and never freed.
typedef void* TXC2_Locale;

// Code pages the callers name.
enum { TXC2_CP_UTF8 = 1208, TXC2_CP_UTF16LE = 57359 };

// The process locale (from LC_ALL / LC_CTYPE / LANG). status 0 on success.
TXC2_Locale TXC2_GetLocale(int category, const char* name, int flags, int* status);

// Converts local-code-page text of sourceLength bytes (its terminator
// included) to UTF-8 in target, never writing more than targetCapacity
// bytes; the result is terminated. error 0 on success. Returns the number
// of bytes written without the terminator, or -1.
int TXC2_toUTF8(TXC2_Locale locale, const char* source, int sourceLength, char* target, int targetCapacity, int* error);

// Converts between code pages (TXC2_CP_*); converted gets the bytes written
// without the terminator. flags is unused. Returns converted, or -1.
int TXC2_TranslateString(int targetCodePage, char* target, int targetCapacity, int sourceCodePage, const void* source,
                         int sourceLength, int* converted, int flags, int* error);
