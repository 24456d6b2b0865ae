/*
 * Builds the Drv_FileDecl that a driver sees from a declaration's parameters. Its name, driver,
 * owner and record pointers point into strings and a vector that the Declaration owns, so each
 * pointer holds only while its member is unchanged. setRecord writes in place and needs no
 * re-pointing. setNameForm replaces name_ and so re-points nameText. The destructor closes the
 * file through the plug-in that was last called with the declaration.
 */
#include "app/declaration.h"

#include <algorithm>

#include "app/driver_call.h"

namespace x9host {

DeclarationParams textFieldParams(const std::string& path, int32_t recordLength,
                                  const std::string& driverString, uint8_t attributes) {
    DeclarationParams wanted;
    wanted.fileName = path;
    wanted.fields = *parseFieldList("18:" + std::to_string(recordLength));
    wanted.driverString = driverString;
    wanted.attributes = attributes;
    return wanted;
}

Declaration::Declaration(const DeclarationParams& params)
    : name_(params.fileName),
      driver_(params.driverString),
      owner_(params.owner),
      description_(describeRecord(params.fields)),
      record_(static_cast<std::size_t>(description_.recordLength), ' ') {
    // The texts need no terminator for the driver, since each is passed with its length; a later
    // change to name_ must set nameText again.
    decl_.nameText = name_.c_str();
    decl_.nameLength = static_cast<int32_t>(name_.size());
    decl_.driverText = driver_.c_str();
    decl_.driverLength = static_cast<int32_t>(driver_.size());
    decl_.ownerText = owner_.c_str();
    decl_.ownerLength = static_cast<int32_t>(owner_.size());
    decl_.attributes = params.attributes;
    decl_.recordLength = description_.recordLength;
    decl_.classDescriptor = description_.descriptor.get();
    decl_.recordBuffer = record_.data();
}

void Declaration::setRecord(const std::string& text) {
    std::fill(record_.begin(), record_.end(), ' ');
    std::copy_n(text.begin(), std::min(text.size(), record_.size()), record_.begin());
}

void Declaration::setNameForm(int32_t lengthRule) {
    std::string text = name_;
    // Rule -2 prefixes one byte holding the old length, so a 5-byte name becomes 6 bytes led by
    // the byte 5; any other rule keeps the text and only changes nameLength.
    if (lengthRule == -2) name_ = std::string(1, static_cast<char>(text.size())) + text;
    decl_.nameText = name_.c_str();
    decl_.nameLength = lengthRule;
}

Declaration::~Declaration() {
    // Releases only when a plug-in has been called with this declaration and the driver still
    // holds a block.
    if (calledBy_ && decl_.fcb) releaseDeclaration(*calledBy_, *this);
}

}  // namespace x9host
