// The C face of the application side: each handle owns the C++ object it
// stands for, and no exception crosses into the C caller.
#include "app/x9app.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/drv_op.h"
#include "app/declaration.h"
#include "app/driver_call.h"
#include "app/plugin.h"

// Owns the loaded Plugin; its constructor throws as Plugin's does, which x9_load turns into a null
// return.
struct x9_plugin {
    explicit x9_plugin(const char* path) : plugin(path) {}
    x9host::Plugin plugin;
};

// Holds the plug-in by reference, so the x9_plugin must outlive every file declared over it;
// destroying the x9_file runs the Declaration's destructor, which closes the file.
struct x9_file {
    x9_file(const x9host::Plugin& over, const x9host::DeclarationParams& params)
        : plugin(over), declaration(params) {}
    const x9host::Plugin& plugin;
    x9host::Declaration declaration;
};

namespace {

// Kept per thread, so one thread's failure never overwrites another's reason; the pointer x9_why
// hands back stays valid until that thread's next failure.
thread_local std::string why;

// Compares byte by byte as unsigned characters ignoring case, so "next" and "NEXT" both find Next;
// names of different length never match.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

extern "C" {

x9_plugin* x9_load(const char* path) {
    try {
        return std::make_unique<x9_plugin>(path).release();
    } catch (const std::exception& e) {
        why = e.what();
        return nullptr;
    }
}

void x9_unload(x9_plugin* plugin) {
    // Deletes at scope end; deleting null does nothing.
    std::unique_ptr<x9_plugin> owned(plugin);
}

x9_file* x9_declare(x9_plugin* plugin, const char* path, const char* fields, const char* driver,
                    unsigned attributes) {
    // A null field list is parsed as an empty one.
    auto layout = x9host::parseFieldList(fields ? fields : "");
    if (!layout) {
        why = std::string("bad field list: ") + (fields ? fields : "");
        return nullptr;
    }
    x9host::DeclarationParams params;
    params.fileName = path ? path : "";
    params.fields = *layout;
    params.driverString = driver ? driver : "";
    params.attributes = static_cast<uint8_t>(attributes);
    try {
        return std::make_unique<x9_file>(plugin->plugin, params).release();
    } catch (const std::exception& e) {
        why = e.what();
        return nullptr;
    }
}

void x9_release(x9_file* file) {
    std::unique_ptr<x9_file> owned(file);
}

unsigned char* x9_record(x9_file* file) {
    return file->declaration.record();
}

int32_t x9_record_length(const x9_file* file) {
    return file->declaration.recordLength();
}

int32_t x9_call(x9_file* file, const char* operation, const intptr_t* args, size_t count,
                int32_t* err) {
    // The first name in kDrvOpNames that matches is called with a copy of the count arguments and
    // no string arguments.
    for (const auto& op : kDrvOpNames) {
        if (!sameName(op.name, operation ? operation : "")) continue;
        const auto result = x9host::callDriver(file->plugin, file->declaration, op.code,
                                               std::vector<intptr_t>(args, args + count));
        if (err) *err = result.err;
        return result.ret;
    }
    why = std::string("no operation named ") + (operation ? operation : "(none)");
    if (err) *err = -1;
    return -1;
}

const char* x9_why(void) {
    return why.c_str();
}

}  // extern "C"
