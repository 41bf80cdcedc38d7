// ConfigElement: see ConfigElement.h.
#include "agent/ConfigElement.h"

#include <string.h>
#include <strings.h>

#include <utility>

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<const char*>& names, const char* last) {
    std::string text;
    for (size_t i = 0; i < names.size(); i++) {
        // The last name takes the caller's joining word and the ones before it a comma: with " or
        // ", three names become "a, b or c", while a single name gets no separator.
        if (i > 0) text += i + 1 == names.size() ? last : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

ConfigElement::ConfigElement(const char* name, std::vector<Attribute> attributes)
    : name_(name), attributes_(std::move(attributes)) {}

const ConfigElement::Attribute* ConfigElement::find(const char* attribute) const {
    if (attribute == nullptr) return nullptr;
    for (const Attribute& taken : attributes_) {
        if (strcmp(taken.name, attribute) == 0) return &taken;
    }
    return nullptr;
}

bool ConfigElement::accepts(const Attribute& attribute, const char* value) {
    // The order of the two tests matters: an attribute without a set takes even a null value, one
    // with a set refuses it.
    if (attribute.values == nullptr) return true;
    if (value == nullptr) return false;
    for (const char* name : attribute.values->names) {
        if ((attribute.values->anyCase ? strcasecmp(name, value) : strcmp(name, value)) == 0) return true;
    }
    return false;
}

std::string ConfigElement::attributeNames() const {
    std::vector<const char*> names;
    for (const Attribute& taken : attributes_) names.push_back(taken.name);
    // An element without attributes gives "none", so the message that quotes this still reads as a
    // sentence.
    return names.empty() ? std::string("none") : listed(names, " and ");
}

std::string ConfigElement::valueNames(const Values& values) {
    return listed(values.names, " or ") + (values.anyCase ? " (in any case)" : "");
}

const ConfigElement* ConfigElement::named(std::initializer_list<const ConfigElement*> elements, const char* name) {
    if (name == nullptr) return nullptr;
    for (const ConfigElement* element : elements) {
        if (strcmp(element->name_, name) == 0) return element;
    }
    return nullptr;
}

const ConfigElement::Values& ConfigElement::booleans() {
    // Built at the first call and kept until the process ends, so attribute tables may hold its
    // address.
    static const Values values{{"true", "false"}, false};
    return values;
}
