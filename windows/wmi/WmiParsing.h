// What the parsers of the wmi, remote and wmi_association elements share.
#pragma once

#include <initializer_list>

class HashMap;
class ResultsManager;
class WMIQueryMetric;

// The attribute's text, or null.
const char* wmiAttribute(const HashMap* attributes, const char* name);
// Whether every required attribute is there; the first missing one is named
// in an error trace ("<element> element without <attribute>: ...").
bool hasWmiAttributes(const char* element, const HashMap* attributes, std::initializer_list<const char*> required);
// A column from a metric element, with its UTF-16 property name.
WMIQueryMetric* newWmiMetric(const HashMap* attributes);
// Hands a finished class to the query-class list (deletes it when there is
// none).
void addWmiClass(ResultsManager* queryClass);
