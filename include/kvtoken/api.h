/* The calling convention of every export, callback and function-table entry of kvtoken.dll. */
#ifndef KVTOKEN_API_H
#define KVTOKEN_API_H

#ifdef _WIN32
#define KV_API __stdcall
#else
#define KV_API
#endif

#endif
