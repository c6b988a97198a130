# The current unit drifts over the picture.
name0=Size
name1=Drift Speed
name2=Hue
layout=bounce
colour=#ff60c0
background=#000000
accent=#ffffff
size=56
