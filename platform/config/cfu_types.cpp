// The configuration containers: see cfu.h.
#include "platform/config/cfu.h"

#include <string.h>

namespace CFU {

String::String(const char* text) {
    // Assigning a null pointer to std::string is undefined, so null leaves text_ empty.
    if (text != nullptr) text_ = text;
}

// Bytes are taken by count, so a NUL among them is kept and counted by length(), though C-string
// readers of c_str() stop there.
String::String(const char* text, size_t n) : text_(text, n) {}

String& String::append(const char* text) {
    if (text != nullptr) text_ += text;
    return *this;
}

String& String::append(const String& other) {
    text_ += other.text_;
    return *this;
}

size_t String::find(const char* text, size_t from) const {
    if (text == nullptr) return npos;
    size_t at = text_.find(text, from);
    return at == std::string::npos ? npos : at;
}

ConfigSection::ConfigSection(const String& name, const String& id) : name_(name), id_(id) {}

bool ConfigSection::getEntryValue(const String& name, String& value) const {
    for (size_t i = 0; i < names_.size(); i++) {
        if (names_[i] == name) {
            value = values_[i];
            return true;
        }
    }
    return false;
}

// Setting A=1, B=2, A=3 leaves names_ as A, B and values_ as 3, 2; both vectors grow together,
// since getEntryValue uses one index for both.
void ConfigSection::setEntry(const String& name, const String& value) {
    for (size_t i = 0; i < names_.size(); i++) {
        if (names_[i] == name) {
            values_[i] = value;
            return;
        }
    }
    names_.push_back(name);
    values_.push_back(value);
}

ConfigSection* ConfigBase::getSection(int i) const {
    if (i < 0 || i >= (int)sections_.size()) return nullptr;
    return sections_[i].get();
}

// Names are not compared, so a repeated [NAME] gives a second section. The returned pointer
// survives later additions, because the vector moves only the unique_ptrs.
ConfigSection* ConfigBase::addSection(const String& name, const String& id) {
    sections_.push_back(std::make_unique<ConfigSection>(name, id));
    return sections_.back().get();
}

InstanceConfig* AgentConfig::getInstance(const String& name) const {
    for (size_t i = 0; i < names_.size(); i++) {
        if (names_[i] == name) return instances_[i].get();
    }
    return nullptr;
}

InstanceConfig* AgentConfig::addInstance(std::unique_ptr<InstanceConfig> instance) {
    for (size_t i = 0; i < names_.size(); i++) {
        if (names_[i] == instance->getName()) {
            // Destroys the previous instance, so pointers to it or its sections dangle.
            instances_[i] = std::move(instance);
            return instances_[i].get();
        }
    }
    // The name must be copied before the move below empties instance.
    names_.push_back(instance->getName());
    instances_.push_back(std::move(instance));
    return instances_.back().get();
}

}  // namespace CFU
