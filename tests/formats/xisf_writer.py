# Writes XISF files as another program would, from the format's own
# description.
#   xisf_writer.py examples MONO COLOUR: a 16-bit mono image compressed with
#     zlib over shuffled bytes, with a keyword and a colour filter array, and
#     an RGB float image as stored (test_xisf_file).
#   xisf_writer.py float-master OUT SAMPLES WIDTH HEIGHT: a mono Float32
#     master of the little-endian float samples in the file SAMPLES, zlib
#     over shuffled bytes (test_batch_command).
import sys, zlib, struct
import numpy as np
def xisf(path, array, fmt, space, compress, children):
    h, w = array.shape[-2], array.shape[-1]
    c = 1 if array.ndim == 2 else array.shape[0]
    raw = array.astype(array.dtype.newbyteorder('<')).tobytes()
    item = array.dtype.itemsize
    if compress:
        shuffled = np.frombuffer(raw, np.uint8).reshape(-1, item).T.tobytes()
        block = zlib.compress(shuffled, 9)
        codec = ' compression="zlib+sh:%d:%d"' % (len(raw), item)
    else:
        block, codec = raw, ''
    xml = ('<?xml version="1.0" encoding="UTF-8"?><xisf version="1.0" xmlns="http://www.pixinsight.com/xisf">'
           '<Image geometry="%d:%d:%d" sampleFormat="%s" colorSpace="%s" location="attachment:%d:%d"%s>%s</Image>'
           '</xisf>' % (w, h, c, fmt, space, 65536, len(block), codec, children)).encode()
    data = b'XISF0100' + struct.pack('<II', len(xml), 0) + xml
    data += b'\0' * (65536 - len(data)) + block
    open(path, 'wb').write(data)
if sys.argv[1] == 'float-master':
    width, height = int(sys.argv[4]), int(sys.argv[5])
    samples = np.fromfile(sys.argv[3], dtype='<f4').reshape(height, width)
    xisf(sys.argv[2], samples, 'Float32', 'Gray', True,
         '<FITSKeyword name="IMAGETYP" value="\'Master Dark\'" comment=""/>')
    sys.exit(0)
y, x = np.mgrid[0:7, 0:9]
xisf(sys.argv[2], (x * 1000 + y * 37 + 5).astype(np.uint16), 'UInt16', 'Gray', True,
     '<FITSKeyword name="EXPTIME" value="30." comment=""/><ColorFilterArray pattern="GRBG" width="2" height="2"/>')
planes = np.stack([x * 0.5, y * 0.25, x - y]).astype(np.float32)
xisf(sys.argv[3], planes, 'Float32', 'RGB', False, '')
