# The text builds up line by line, as typed.
name0=Size
name1=Unused
name2=Hue
layout=typewriter
colour=#f0e0a0
background=#202020
accent=#80ffff
size=22
