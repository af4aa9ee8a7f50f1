"""Core of the platform simulator; peer modules import helpers from here:

    from simcore import Response, json_response
"""

from .message import Headers, Part, Request, Response, json_response, parse_multipart
from .server import Sim, file_bytes

__all__ = ["Headers", "Part", "Request", "Response", "Sim", "file_bytes", "json_response",
           "parse_multipart"]
