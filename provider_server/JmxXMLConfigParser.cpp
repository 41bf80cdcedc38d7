#include "provider_server/JmxXMLConfigParser.h"

// Registers for the jmx element when the program starts.
JmxXMLConfigParser jmxXMLParser;
