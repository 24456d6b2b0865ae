/* The application side of the host runtime for C programs: load a driver
   plug-in, declare a file over it, call its operations by name and read the
   record buffer. Link with libx9runx (pkg-config x9runx). */
#ifndef X9APP_H
#define X9APP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct x9_plugin x9_plugin;
typedef struct x9_file x9_file;

/* Loads the plug-in at `path` (X9DOSX.so, X9ASCX.so); NULL when it cannot be
   loaded, with the reason in x9_why(). */
x9_plugin* x9_load(const char* path);
/* Unloads it; every file declared over it must be released first. */
void x9_unload(x9_plugin* plugin);

/* Declares `path` with its record's fields, "TYPE:SIZE[@OFFSET],..." (18 a
   text, 4 a number of 1 to 4 bytes, 22 a group), a driver string ("" for
   none, else "/"-started options) and the declaration's attribute bits
   (0x04 allows Create). NULL when the field list is malformed. */
x9_file* x9_declare(x9_plugin* plugin, const char* path, const char* fields,
                    const char* driver, unsigned attributes);
/* Closes the file if it is open and lets the driver free its block. */
void x9_release(x9_file* file);

/* The record buffer: what the operations write, and where they read to. */
unsigned char* x9_record(x9_file* file);
int32_t x9_record_length(const x9_file* file);

/* Calls the operation named `operation` (Create, Open, Add, SetFirst, Next,
   GetAt, Close, ...; any case) with `count` numeric arguments, and answers
   its result. *err (when not NULL) takes the driver's error number, 0 for
   none: 33 end of file, 54 create not allowed. An unknown name answers -1
   with *err = -1 and the reason in x9_why(). Operations that take a text
   (Send, the properties) are not called through here. */
int32_t x9_call(x9_file* file, const char* operation, const intptr_t* args, size_t count,
                int32_t* err);

/* Why the last x9_load, x9_declare or x9_call of this thread failed. */
const char* x9_why(void);

#ifdef __cplusplus
}
#endif

#endif
