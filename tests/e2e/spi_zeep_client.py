#!/usr/bin/python3
"""A generated SOAP client, as the SPI service would run one: loads the WSDL the driver serves
(with the service's credentials) and calls the three operations. Prints one tab-separated line
per element of the parsed answers, so the caller can compare them with the tables.

Usage: spi_zeep_client.py WSDL_URL USER PASSWORD TYPES_NAMESPACE ACK_ID
"""
import sys

from requests import Session
from requests.auth import HTTPBasicAuth
from zeep import Client
from zeep.transports import Transport


def row(*values):
    print("\t".join(str(v) for v in values))


def listed(value, name):
    # zeep hands a lone repeated child back unwrapped, as the list itself
    if value is None:
        return []
    if isinstance(value, list):
        return value
    return getattr(value, name) or []


def main():
    wsdl, user, password, namespace, ack_id = sys.argv[1:6]
    session = Session()
    session.auth = HTTPBasicAuth(user, password)
    client = Client(wsdl, transport=Transport(session=session, timeout=30,
                                              operation_timeout=30))
    # The driver reads the request element with this prefix, bound on the envelope.
    client.set_ns_prefix("ns", namespace)

    answer = client.service.GetObjects()
    for o in answer.Obj or []:
        row("Obj", o.id, o.tsLastUpdate)

    answer = client.service.GetObjects(Obj=[{"id": 104}, {"id": 103}, {"id": 101}])
    for d in answer.ObjDesc or []:
        row("ObjDesc", d.id, d.name, d.type, d.address, d.lat, d.lon)
        for c in d.Contacts or []:
            row("Contacts", c.fio, c.phone, c.addInfo)
        m = d.Maintainer
        row("Maintainer", m.name, m.phone, m.address)

    answer = client.service.GetCurrentState(Obj=[{"id": 102}, {"id": 999}, {"id": 101}])
    for s in listed(answer, "ObjState"):
        row("ObjState", s.id, s.Status.code, s.Status.ts, s.Sensor.id, s.Sensor.location,
            s.Sensor.Code.id, s.Sensor.Code.ts)

    answer = client.service.SendAck(id=int(ack_id))
    state = answer if hasattr(answer, "Status") else answer.ObjState
    row("Ack", state.id, state.Status.code, state.Status.ts)


if __name__ == "__main__":
    main()
