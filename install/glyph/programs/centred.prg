# One unit at a time, large, in the middle.
name0=Size
name1=Speed
name2=Hue
layout=centred
colour=#40ff80
background=#000000
accent=#ffd020
size=64
