"""undocumented_enumerators.py XML_DIR

Lists the enumerators of the public header that the reference leaves without
a description (doxygen itself warns about undocumented functions, records and
fields, not about enumerators) and exits with 1 when there is one."""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def described(element):
    return any("".join(part.itertext()).strip()
               for part in element.findall("briefdescription") + element.findall("detaileddescription"))


def main(xml_dir):
    missing = []
    files = sorted(pathlib.Path(xml_dir).glob("*_8h.xml"))
    if not files:
        sys.exit(f"{xml_dir}: no header in the reference")
    for path in files:
        for value in ElementTree.parse(path).iter("enumvalue"):
            if not described(value):
                missing.append(f"{path.name}: {value.findtext('name')}")
    for line in missing:
        print(f"undocumented enumerator: {line}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
