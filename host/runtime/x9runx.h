// The host runtime x9runx: the services the plug-ins import, and the class
// descriptor the runtime builds record descriptions from. libx9runx is a
// stand-in for the real runtime; host_control.h steers it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abi/drv_error.h"
#include "abi/field_offsets.h"
#include "abi/host_imports.h"

// The host's description of a record: description 0 is the record itself
// (a group), 1..NFields the fields in declaration order.
class X9RT_API class_descriptor {
  public:
    struct Field {
        uint8_t raw[fd::kSize] = {};
        std::string name, label, comment;
    };
    explicit class_descriptor(std::vector<Field> fields) : fields_(std::move(fields)) {}
    int32_t NFields() const { return static_cast<int32_t>(fields_.size()) - 1; }
    const uint8_t* FieldDesc(int32_t number) const;
    // The three texts come as new C strings the caller frees with Hrt$free.
    char* FIELDNAME(int32_t number) const;
    char* FIELDLABEL(int32_t number) const;
    char* FIELDCOMMENT(int32_t number) const;
    int32_t recordLength() const;

  private:
    std::vector<Field> fields_;
};
