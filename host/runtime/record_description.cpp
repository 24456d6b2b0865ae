// Builds class descriptors from field lists and parses the console's
// "TYPE:SIZE@OFFSET" form.
#include "runtime/record_description.h"

#include <charconv>
#include <cstring>

namespace x9host {

namespace {

// Writes the four bytes in host byte order at any alignment.
void putInt(uint8_t* raw, std::size_t at, int32_t value) {
    std::memcpy(raw + at, &value, 4);
}

// Copies at most kTextSize-1 bytes. The rest of the slot keeps the zeros each Field starts with,
// so the text stays terminated.
void putText(uint8_t* raw, std::size_t at, const std::string& text) {
    std::memcpy(raw + at, text.c_str(), std::min(text.size(), fd::kTextSize - 1));
}

// Accepts plain decimal digits only. An empty text, a sign, trailing characters, a value beyond
// int32 or a negative value all answer false.
bool parseNumber(std::string_view text, int32_t& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

// A field without an offset starts at the previous field's end. Example: "18:6,18:4@10,22:8,18:3"
// gives 0, 10, 14, 14, because the group at 14 does not advance the position, so its first member
// starts at the group's own offset.
std::vector<int32_t> fieldOffsets(const std::vector<FieldLayout>& fields) {
    std::vector<int32_t> offsets;
    int32_t next = 0;
    for (const FieldLayout& layout : fields) {
        const int32_t offset = layout.offset.value_or(next);
        offsets.push_back(offset);
        // A group's size covers its members, which follow it.
        next = layout.type == 22 ? offset : offset + layout.size;
    }
    return offsets;
}

RecordDescription describeRecord(const std::vector<FieldLayout>& fields) {
    // Slot 0 holds the record itself, and field i goes to slot i+1.
    std::vector<class_descriptor::Field> out(fields.size() + 1);
    const std::vector<int32_t> offsets = fieldOffsets(fields);
    int32_t end = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldLayout& layout = fields[i];
        auto& field = out[i + 1];
        const int32_t offset = offsets[i];
        int32_t count = 1;
        for (int32_t d : layout.dimensions) count *= d;
        // The size covers all elements: size 12 with dimensions {2,3} gives count 6 and element
        // size 2. No dimensions means one element, and a zero dimension keeps the whole size.
        int32_t elementSize = count > 0 ? layout.size / count : layout.size;
        field.raw[fd::kType] = layout.type;
        putInt(field.raw, fd::kOffset, offset);
        putInt(field.raw, fd::kElementSize, elementSize);
        // Only the first kMaxDimensions are stored, though every dimension went into the element
        // count.
        field.raw[fd::kDimensionCount] =
            static_cast<uint8_t>(std::min(layout.dimensions.size(), fd::kMaxDimensions));
        for (std::size_t d = 0; d < layout.dimensions.size() && d < fd::kMaxDimensions; ++d)
            putInt(field.raw, fd::kDimensions + 4 * d, layout.dimensions[d]);
        field.raw[fd::kPlaces] = layout.places;
        putInt(field.raw, fd::kGroups, layout.groups);
        field.raw[fd::kLevel] = layout.level;
        putText(field.raw, fd::kText100, layout.text100);
        putText(field.raw, fd::kText298, layout.text298);
        // Unnamed fields become F1, F2 and so on by list position, and an empty label falls back
        // to the name.
        field.name = layout.name.empty() ? "F" + std::to_string(i + 1) : layout.name;
        field.label = layout.label.empty() ? field.name : layout.label;
        field.comment = layout.comment;
        // The record ends at the furthest field end, not at the last field's end. For the example
        // above, max(6, 14, 22, 17) = 22.
        end = std::max(end, offset + layout.size);
    }
    auto& record = out[0];
    record.raw[fd::kType] = 22;
    putInt(record.raw, fd::kElementSize, end);
    // The record's group count is the number of fields in the list, whatever their level.
    putInt(record.raw, fd::kGroups, static_cast<int32_t>(fields.size()));
    record.name = record.label = "RECORD";
    RecordDescription description;
    description.descriptor = std::make_unique<class_descriptor>(std::move(out));
    description.recordLength = end;
    return description;
}

std::optional<std::vector<FieldLayout>> parseFieldList(const std::string& text) {
    std::vector<FieldLayout> fields;
    // Rejected here because the loop would stop on the empty rest after the last comma and accept
    // the list.
    if (!text.empty() && text.back() == ',') return std::nullopt;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto colon = item.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        // '@' is searched for only after the colon, so "18:6@10" splits into "18", "6" and "10".
        auto at = item.find('@', colon);
        FieldLayout layout;
        int32_t type = 0;
        // Types above 255 do not fit the one-byte type slot.
        if (!parseNumber(item.substr(0, colon), type) || type > 255) return std::nullopt;
        layout.type = static_cast<uint8_t>(type);
        if (!parseNumber(
                item.substr(colon + 1,
                            at == std::string_view::npos ? std::string_view::npos : at - colon - 1),
                layout.size))
            return std::nullopt;
        if (at != std::string_view::npos) {
            int32_t offset = 0;
            if (!parseNumber(item.substr(at + 1), offset)) return std::nullopt;
            layout.offset = offset;
        }
        fields.push_back(layout);
    }
    // An empty text gives no fields and counts as malformed.
    if (fields.empty()) return std::nullopt;
    return fields;
}

}  // namespace x9host
