"""Kovra main job."""
import Kovra_PIV as K

print(K.Version(0))
print("SizeOfReal:", K.SizeOfReal())
