// WMIAssociationXMLConfigParser: the parser of the "wmi_association" element,
// which configures a WMIAssociationGroup:
//   <wmi_association app="A" ag="G" ns="root\cimv2" parentClass="Assoc">
//     <class1 pathAttr="Antecedent"> <metric .../> ... </class1>
//     <class2 pathAttr="Dependent"> <metric .../> ... </class2>
//     <metric .../> ... (the parent's own columns)
//   </wmi_association>
// List the class1 columns first, then class2's, then the parent's: the row
// holds its values in that order. A wmi_association without ns or
// parentClass, or whose class1 or class2 lacks pathAttr (or is missing), is
// refused with an error trace and makes no table.
#pragma once

#include "agent/XMLConfigParser.h"

class WMIAssociationGroup;

class WMIAssociationXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "wmi_association".
    WMIAssociationXMLConfigParser();
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    WMIAssociationGroup* current;  // being built; null outside the element
    bool refused;                  // a class element of the current group was bad
    bool inClass[2];               // inside class1, class2
};
