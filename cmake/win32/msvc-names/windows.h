// The Windows types the vendor declarations use, as the Windows SDK defines them, so that clang
// can compile those declarations for i686-pc-windows-msvc where no SDK is installed. Only the
// underlying types and structure tags reach the decorated names, and these are the SDK's.
#ifndef MEXPLUGINS_MSVC_NAMES_WINDOWS_H
#define MEXPLUGINS_MSVC_NAMES_WINDOWS_H

typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef struct tagBITMAPINFO BITMAPINFO;

#endif
