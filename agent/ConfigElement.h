// ConfigElement: what one element of the agent configuration file takes: the
// names of its attributes and, for an attribute with a fixed set of values
// (a boolean, a return-code type, a column type), that set.
//
// Each element parser says once, in one table of its own, what its elements
// take (XMLConfigParser::elementTaken) and reads those names; the dispatcher
// checks every start tag against it while the file is read. An attribute
// the element does not take is traced with the file and line and not read
// (a misspelt name); a value outside its attribute's set ends the start-up
// with the file and line, as a document that is not well-formed does.
//
// Tests: tests/agent/ConfigRegistryTest.cpp.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class ConfigElement {
public:
    // The values of an attribute with a fixed set of them.
    struct Values {
        std::vector<const char*> names;
        bool anyCase;  // matched ignoring letter case
    };
    struct Attribute {
        const char* name;
        const Values* values = nullptr;  // null: any text
    };

    // name and the texts the attributes point to live for the whole process.
    ConfigElement(const char* name, std::vector<Attribute> attributes);

    const char* name() const { return name_; }
    // The attribute of that name (exact), null when the element does not take it.
    const Attribute* find(const char* attribute) const;
    // Whether value is one the attribute takes: any text without a set,
    // else the whole text is one of the set.
    static bool accepts(const Attribute& attribute, const char* value);
    // "name, key and command": the attributes for a message.
    std::string attributeNames() const;
    // "true or false": a set for a message.
    static std::string valueNames(const Values& values);

    // The one of elements named name (exact), or null: a parser's elementTaken.
    static const ConfigElement* named(std::initializer_list<const ConfigElement*> elements, const char* name);

    // "true" and "false", as the parsers read a boolean (exact text).
    static const Values& booleans();

private:
    const char* name_;
    std::vector<Attribute> attributes_;
};
